#pragma once

// A throwaway RSA key pair for the GCP service-account tests: the scanner
// signs with the private half and the fake token service checks with the
// public half.
namespace ovt::gcp::testkey {

inline constexpr const char* kPrivateKey = R"(-----BEGIN PRIVATE KEY-----
MIICdwIBADANBgkqhkiG9w0BAQEFAASCAmEwggJdAgEAAoGBAM0rAdiB2MiCi4/h
IS5/FGV0UOHXwUiJbSXJzGkCZu6WLve0aTzdjnKPO2ED4wNIXuQempE+AQVnyGPT
AC28CEStyvbysnXCotAjxb4yGrP7U2E216CzlDe6wo1AATTBxe4XaEsO7vlR39Sb
RHI/y8qLTKLITtiy7X1uXM5zXBAPAgMBAAECgYBvhsZdE9BsxpHo518rMEc9Eyp4
adkWfiXH2dd06apcXWUwn3BpdqJdYcDMbtlzSl7SsFQjScoyTwUeRm+dbM4s1UnF
T8Uh7nABsCnF/Yt6ljY5mjwa6qVVbdVV+3HMcsldTxGLkGusCjbOA6TaJRFgbyFq
QMIbawuHIWWXIl/iqQJBAPeG7yt6g2s6TinfxenZvEkgcxBXQyP2Bq9NiRljlOuC
TGtQ+Wzpmbj4MSjHchtMgAlcR/jJbNgRoq916HlOMxMCQQDUMOH2NijUGXuWLOTr
xFyrFhDKZqkCHDCTk0jqOCFsqRxtTRntc0s3/ST4lFA3YqiW+wBnG0TbCBq5D8+4
2xKVAkEA44/28/b3OS5qS88BagOWOXiOsFg5TqdR7/qNb30AnR+2V/ciyIFepRHw
R/hMrFJBZ9miBVRRL7fO5Ba3OkatZwJAQmBsPw3gJcE29NpkXhBWALrtU7NbiSpy
U6fONl6KrigUmWh2BN59GC2bJBuZIEo/fMNV8+sG1hGp8lws2aHGJQJBAJoT4fJ6
gnOTI98Q0bzOUF/vHe2/xTPkrUDZTJ7lhv4FchyrwsW66quFl1kAKC5CBLQ2NRdq
qdIfn10SVNTfLBM=
-----END PRIVATE KEY-----
)";

inline constexpr const char* kPublicKey = R"(-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDNKwHYgdjIgouP4SEufxRldFDh
18FIiW0lycxpAmbuli73tGk83Y5yjzthA+MDSF7kHpqRPgEFZ8hj0wAtvAhErcr2
8rJ1wqLQI8W+Mhqz+1NhNtegs5Q3usKNQAE0wcXuF2hLDu75Ud/Um0RyP8vKi0yi
yE7Ysu19blzOc1wQDwIDAQAB
-----END PUBLIC KEY-----
)";

}  // namespace ovt::gcp::test
