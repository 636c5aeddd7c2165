/*
 * Builds an in-memory certificate authority with OpenSSL. The constructor makes a P-256 key and a
 * self-signed CA certificate and keeps its PEM text; issue makes a fresh key for each server
 * certificate and signs it with the CA key. makeCertificate serves both cases and picks CA or
 * server extensions by whether an issuer is given. Serials come from an atomic counter that starts
 * at 2, because the CA has serial 1.
 */
#include "TestCertificateAuthority.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace bxtest {

namespace {

std::runtime_error failure(const std::string& what) {
    return std::runtime_error("test certificate authority: " + what);
}

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        throw failure("key generation failed");
    }
    return key;
}

// X509_add_ext appends a copy (-1 means at the end), so the extension made here is freed either
// way.
void addExtension(X509* certificate, X509V3_CTX* context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
    if (extension == nullptr) {
        throw failure("bad extension " + value);
    }
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Any text inet_pton accepts as IPv4 or IPv6 becomes an IP entry; 16 bytes hold either form.
bool isIpAddress(const std::string& text) {
    unsigned char address[16];
    return inet_pton(AF_INET, text.c_str(), address) == 1 ||
           inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// issuer null: self-signed authority certificate.
X509* makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer,
                      EVP_PKEY* issuerKey, const std::vector<std::string>& names, long serial,
                      long validSeconds) {
    X509* certificate = X509_new();
    if (certificate == nullptr) {
        throw failure("X509_new failed");
    }
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    // notAfter is now plus validSeconds, so a negative value puts the end in the past.
    X509_gmtime_adj(X509_getm_notAfter(certificate), validSeconds);
    X509_set_pubkey(certificate, subjectKey);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bxtest"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // With no issuer the certificate names itself as its issuer, which makes it self-signed.
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : subject);

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer side is the CA, or this certificate when it is self-signed; keyid:always reads
    // the CA's subject key identifier from it.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate, certificate, nullptr, nullptr, 0);
    if (issuer == nullptr) {
        addExtension(certificate, &context, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(certificate, &context, NID_subject_key_identifier, "hash");
    } else {
        addExtension(certificate, &context, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate, &context, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(certificate, &context, NID_ext_key_usage, "serverAuth");
        addExtension(certificate, &context, NID_subject_key_identifier, "hash");
        addExtension(certificate, &context, NID_authority_key_identifier, "keyid:always");
        std::string alternativeNames;
        for (const std::string& name : names) {
            if (!alternativeNames.empty()) {
                alternativeNames += ",";
            }
            alternativeNames += (isIpAddress(name) ? "IP:" : "DNS:") + name;
        }
        // An empty name list adds no subject alternative name extension.
        if (!alternativeNames.empty()) {
            addExtension(certificate, &context, NID_subject_alt_name, alternativeNames);
        }
    }
    // The CA signs itself with its own key; a server certificate is signed with the CA key, not
    // its own.
    if (X509_sign(certificate, issuerKey, EVP_sha256()) == 0) {
        X509_free(certificate);
        throw failure("signing failed");
    }
    return certificate;
}

std::string readBio(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The memory BIO's data has no terminating NUL, so the length is used, and the text is copied
    // out before the BIO is freed.
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

std::string certificateToPem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    return readBio(bio);
}

std::string keyToPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return readBio(bio);
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName)
    : key_(newKey()), certificate_(nullptr), nextSerial_(2) {
    try {
        // The CA gets serial 1 and thirty days; on failure the key is freed before rethrowing,
        // because the destructor does not run.
        certificate_ = makeCertificate(key_, commonName, nullptr, key_, {}, 1, 86400L * 30);
    } catch (...) {
        EVP_PKEY_free(key_);
        throw;
    }
    certificatePem_ = certificateToPem(certificate_);
}

TestCertificateAuthority::~TestCertificateAuthority() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

std::string TestCertificateAuthority::writeCertificate(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << certificatePem_;
    if (!out) {
        throw failure("cannot write " + path);
    }
    return path;
}

TlsIdentity TestCertificateAuthority::issue(const std::vector<std::string>& names, int validDays) const {
    EVP_PKEY* key = newKey();
    TlsIdentity identity;
    try {
        // validDays 2 gives 172800 seconds; any negative value ends validity 30 minutes ago. That
        // is still after the start an hour ago, so the dates stay in order but the certificate has
        // expired.
        long validSeconds = validDays >= 0 ? 86400L * validDays : -1800L;
        // An empty list gives the common name "unnamed" and no alternative names; nextSerial_++ is
        // atomic, so concurrent calls get distinct serials.
        X509* certificate = makeCertificate(key, names.empty() ? std::string("unnamed") : names[0],
                                            certificate_, key_, names, nextSerial_++, validSeconds);
        identity.certificatePem = certificateToPem(certificate);
        X509_free(certificate);
        identity.privateKeyPem = keyToPem(key);
    } catch (...) {
        EVP_PKEY_free(key);
        throw;
    }
    // The certificate was freed after encoding; the key is freed once its PEM is taken, on both
    // paths.
    EVP_PKEY_free(key);
    return identity;
}

}  // namespace bxtest
