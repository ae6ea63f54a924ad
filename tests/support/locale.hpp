#pragma once

#include <clocale>
#include <string_view>

namespace ovt::testing {

// The process in a comma-decimal locale while this lives ("C" again after);
// active() is false when no such locale is installed (scripts/bootstrap
// generates de_DE.UTF-8).
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
            if (std::setlocale(LC_ALL, name) && std::string_view(std::localeconv()->decimal_point) == ",") {
                active_ = true;
                return;
            }
        std::setlocale(LC_ALL, "C");
    }
    ~CommaDecimalLocale() { std::setlocale(LC_ALL, "C"); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace ovt::testing
