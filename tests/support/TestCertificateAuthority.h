#ifndef BX_TESTS_SUPPORT_TESTCERTIFICATEAUTHORITY_H
#define BX_TESTS_SUPPORT_TESTCERTIFICATEAUTHORITY_H

#include <openssl/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace bxtest {

// A server's certificate and private key, PEM encoded.
struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

// A certificate authority made at test time, in process (P-256 keys, SHA-256 signatures), so
// no key material is kept in the tree. Two instances are two unrelated authorities: a server
// certificate of one does not verify against the other.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& commonName = "bxtest authority");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& certificatePem() const { return certificatePem_; }
    // Writes certificatePem() to path and returns path.
    std::string writeCertificate(const std::string& path) const;

    // A server certificate whose subject alternative names are the names (DNS names, or IP
    // addresses in text form); the first name is also the subject's common name. Valid from an
    // hour ago for validDays days; a negative validDays gives a certificate that has expired.
    TlsIdentity issue(const std::vector<std::string>& names, int validDays = 1) const;
    // The usual loopback server: "localhost" and "127.0.0.1".
    TlsIdentity issueLocalhost() const { return issue({"localhost", "127.0.0.1"}); }

private:
    EVP_PKEY* key_;
    X509* certificate_;
    std::string certificatePem_;
    mutable std::atomic<long> nextSerial_;
};

}  // namespace bxtest

#endif
