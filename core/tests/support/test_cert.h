// A self-signed certificate made at run time for loopback TLS servers.
#pragma once

#include <string>
#include <vector>

namespace orvelle::test {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// An EC P-256 key and a certificate valid for one day whose subject alternative names are
// `dns_names` and `ip_addresses`. Self-signed, so it serves as its own trust anchor.
TestCertificate make_test_certificate(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses);

}  // namespace orvelle::test
