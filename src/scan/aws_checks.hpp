#pragma once

#include <exception>
#include <string>

#include "aws/scanner.hpp"

// Exception boundaries of the AWS stages: nothing thrown inside a check or a
// credential step leaves it; it becomes that step's failure.
namespace ovt {

// `work()`, or `on_error(text)` when it throws.
template <class Work, class OnError>
auto guarded_aws_call(Work&& work, OnError&& on_error) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        return on_error(std::string(e.what()));
    } catch (...) {
        return on_error(std::string("the check failed unexpectedly"));
    }
}

// One check of the table; a throwing check is a failed one.
inline aws::CheckResult run_aws_check(const aws::ProfileCheck& check, const aws::Scanner& scanner,
                                      std::int64_t snapshot_days) {
    return guarded_aws_call([&] { return check.run(scanner, snapshot_days); },
                            [](std::string error) -> aws::CheckResult {
                                return aws::aws_fail(aws::ErrorKind::Response, std::move(error));
                            });
}

}  // namespace ovt
