/*
 * Shared helpers for the Baidu, Volcengine and Tianyi tests: an embedded Python script that
 * recomputes four signature schemes, a runner for it, and canned S3-style XML bodies. oracle()
 * puts the interpreter and script in front of the caller's arguments, runs them as a child process
 * and returns the trimmed output, so a test can compare a scanner's signature with one computed
 * independently. Because oracle() returns an empty string when the run fails, the shown Baidu test
 * checks have_python() first and skips. The XML helpers give a bucket list plus listing and
 * lifecycle bodies for the bucket readers.
 */
#pragma once

// Baidu, Volcengine and Tianyi tests: signatures recomputed by python3's
// hmac/hashlib as an independent oracle, and bucket replies.
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "provider_fixture.hpp"
#include "util/text.hpp"

namespace ovt::providers::test {

// The first script argument picks the scheme (bce, volc, eop or s3v2), and the remaining arguments
// are that scheme's positional inputs. Each branch prints one line. For bce, a non-empty query
// without '=' gets a trailing '=' before signing. For volc, the query pairs are sorted by key
// before the canonical request is hashed.
inline constexpr const char* kSignatureOracle = R"PY(
import base64, hashlib, hmac, sys
kind, a = sys.argv[1], sys.argv[2:]
def mac(key, msg, algo=hashlib.sha256): return hmac.new(key, msg.encode(), algo)
if kind == 'bce':
    ak, sk, method, path, query, host, stamp = a
    prefix = 'bce-auth-v1/%s/%s/1800' % (ak, stamp)
    key = mac(sk.encode(), prefix).hexdigest()
    q = query if (query == '' or '=' in query) else query + '='
    print(prefix + '/host/' + mac(key.encode(), '%s\n%s\n%s\nhost:%s' % (method, path, q, host)).hexdigest())
elif kind == 'volc':
    ak, sk, region, service, method, path, query, host, xdate = a
    q = '&'.join(sorted(query.split('&'), key=lambda p: p.split('=')[0]))
    canon = '%s\n%s\n%s\nhost:%s\nx-date:%s\n\nhost;x-date\n%s' % (method, path, q, host, xdate, hashlib.sha256(b'').hexdigest())
    scope = '%s/%s/%s/request' % (xdate[:8], region, service)
    sts = 'HMAC-SHA256\n%s\n%s\n%s' % (xdate, scope, hashlib.sha256(canon.encode()).hexdigest())
    k = sk.encode()
    for part in (xdate[:8], region, service, 'request'): k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    print('HMAC-SHA256 Credential=%s/%s, SignedHeaders=host;x-date, Signature=%s' % (ak, scope, mac(k, sts).hexdigest()))
elif kind == 'eop':
    sk, method, path, ts, rid = a
    print(base64.b64encode(mac(sk.encode(), '%s\n%s\n%s\n%s' % (method.upper(), path, ts, rid)).digest()).decode())
elif kind == 's3v2':
    ak, sk, to_sign = a
    print('AWS %s:%s' % (ak, base64.b64encode(mac(sk.encode(), to_sign, hashlib.sha1).digest()).decode()))
)PY";

// The oracle's answer for `args` ("bce", ...); empty when python3 is missing.
inline std::string oracle(std::vector<std::string> args) {
    // Putting these in front turns ("bce", ...) into python3 -c <script> bce ..., so the script's
    // sys.argv[1] is the scheme name.
    args.insert(args.begin(), {"python3", "-c", kSignatureOracle});
    auto run = platform::run_process(args);
    // A failed launch or a non-zero exit gives an empty string. An exit fails when, for example,
    // the argument count doesn't fit the scheme's unpacking. No real signature equals the empty
    // string.
    if (!run || run->exit_code != 0) return {};
    // Trimming removes the newline that print adds.
    return text::trim(run->stdout_text);
}

// Only looks the program up; it does not run it.
inline bool have_python() { return platform::find_program("python3").has_value(); }

// An S3-style bucket list of these names (no Owner).
inline std::string bucket_list_xml(const std::vector<std::pair<std::string, std::string>>& buckets) {
    std::string xml = "<?xml version=\"1.0\"?><ListAllMyBucketsResult><Buckets>";
    // Names and locations are pasted in verbatim, without XML escaping, so they must hold no
    // markup characters.
    for (const auto& [name, location] : buckets)
        xml += "<Bucket><Name>" + name + "</Name><Location>" + location + "</Location></Bucket>";
    return xml + "</Buckets></ListAllMyBucketsResult>";
}

// The canned bodies are a listing with no keys, a listing with one key, a lifecycle with one rule,
// and the error body that lifecycle_missing recognises from its code text even under a 403.
inline constexpr const char* kEmptyListing = "<ListBucketResult xmlns=\"x\"><KeyCount>0</KeyCount></ListBucketResult>";
inline constexpr const char* kOneObject =
    "<ListBucketResult><KeyCount>1</KeyCount><Contents><Key>a</Key></Contents></ListBucketResult>";
inline constexpr const char* kLifecycle = "<LifecycleConfiguration><Rule><ID>r</ID></Rule></LifecycleConfiguration>";
inline constexpr const char* kNoLifecycle = "<Error><Code>NoSuchLifecycleConfiguration</Code></Error>";

}  // namespace ovt::providers::test
