#ifndef BX_TESTS_SUPPORT_TLSSERVER_H
#define BX_TESTS_SUPPORT_TLSSERVER_H

#include <openssl/types.h>

#include <memory>

#include "LoopbackServer.h"
#include "TestCertificateAuthority.h"

namespace bxtest {

// A TcpServer that runs a TLS server handshake with the identity on every accepted connection
// before the script. The record of each connection tells the server name the client indicated,
// why a handshake failed (for example, the client refused the certificate) and whether the
// client ended with close_notify or just closed the TCP connection.
class TlsServer : public TcpServer {
public:
    TlsServer(const TlsIdentity& identity, const Script& script);
    TlsServer(const TlsIdentity& identity, const std::vector<Script>& scripts);
    TlsServer(const TlsIdentity& identity, Handler handler);
    // A server that speaks no protocol version above maxVersion (TLS1_VERSION, TLS1_1_VERSION,
    // ...) and, for the old ones, accepts the weakest parameters, as an outdated peer would.
    TlsServer(const TlsIdentity& identity, const Script& script, int maxVersion);
    ~TlsServer() override;

protected:
    std::unique_ptr<ServerStream> openStream(int fd, size_t index) override;

private:
    void configure(const TlsIdentity& identity, int maxVersion = 0);

    SSL_CTX* context_ = nullptr;
};

}  // namespace bxtest

#endif
