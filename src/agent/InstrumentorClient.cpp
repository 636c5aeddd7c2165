#include "agent/InstrumentorClient.h"

#include <new>

#include "agent/BaseAgent.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/AutoLock.h"
#include "util/Bitset.h"
#include "util/Log.h"

namespace agent {

InstrumentorClient::InstrumentorClient(BaseAgent* agent, Configuration* configuration)
    : Client(agent, configuration),
      recoveryEnabled_(false),
      retryCount_(0),
      collectorSwitchCount_(0),
      recoveryRequired_(false) {
    threadPool_.reset(new util::AprPool(getPool(), "IncstrumentorClient_mpThreadMemoryPool"));
}

InstrumentorClient::~InstrumentorClient() { threadPool_.reset(); }

void InstrumentorClient::sendHandshakeProperties(int32_t mode) { Client::sendHandshakeProperties(mode); }

int32_t InstrumentorClient::finishHandshake(int32_t mode) { return Client::finishHandshake(mode); }

void InstrumentorClient::handleHandshakeResponse(int32_t code) { Client::handleHandshakeResponse(code); }

int32_t InstrumentorClient::reconnect() { return connect(MODE_RECONNECT); }

int32_t InstrumentorClient::ping() {
    const int32_t status = sendPingRequest();
    if (status != 0 && getLog() != nullptr) {
        getLog()->log(util::Log::WARNING, "Instrumentation channel disconnected: server did not reply to ping request");
    }
    return status;
}

int32_t InstrumentorClient::sendPingRequest() {
    if (!isConnectedLocked()) {
        return PING_NOT_CONNECTED;
    }
    util::AutoLock<Client> guard(this);
    try {
        util::SocketConnection& c = getConnection();
        c.writeInt(REQUEST_PING);
        c.flush();
        return c.readInt() == RESPONSE_OK ? 0 : PING_NO_REPLY;
    } catch (const util::ConnectionError& e) {
        if (getLog() != nullptr) {
            getLog()->log(util::Log::FINE, "sendPingRequest() --- EXCEPTION: rv:%d, info:<%s>", e.getCode(), e.what());
        }
        setLastError(e);
        return e.getCode();
    } catch (const std::bad_alloc&) {
        if (getLog() != nullptr) {
            getLog()->log(util::Log::SEVERE, "InstrumentorClient::sendPingRequest(): Out of memory.");
        }
        setLastError(util::ConnectionError(STATUS_OUT_OF_MEMORY, "%s", "Out of memory."));
        return STATUS_OUT_OF_MEMORY;
    }
}

int32_t InstrumentorClient::sendTaggedStringListRequest(int32_t a, const communication::TaggedString& x,
                                                        const communication::TaggedString& y, int32_t b,
                                                        const TaggedStringList& texts) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_TAGGED_STRING_LIST);
    c.writeInt(a);
    c.writeTaggedString(x);
    c.writeTaggedString(y);
    c.writeInt(b);
    c.writeInt(static_cast<int32_t>(texts.size()));
    for (const communication::TaggedString& text : texts) {
        c.writeTaggedString(text);
    }
    c.flush();
    return c.readInt();
}

int32_t InstrumentorClient::sendTaggedStringRequest(int32_t a, const communication::TaggedString& x) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_TAGGED_STRING);
    c.writeInt(a);
    c.writeTaggedString(x);
    c.flush();
    return c.readInt();
}

int32_t InstrumentorClient::sendByteListRequest(int32_t start, const IntList& values) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_BYTE_LIST);
    c.writeInt(start);
    c.writeShort(static_cast<int16_t>(values.size()));
    for (int32_t value : values) {
        c.writeByte(static_cast<uint8_t>(value & 0xFF));
    }
    c.flush();
    return c.readInt();
}

int32_t InstrumentorClient::sendIntByteRequest(int32_t a, uint8_t b) {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_INT_BYTE);
    c.writeInt(a);
    c.writeByte(b);
    c.flush();
    return c.readInt();
}

void InstrumentorClient::addHandshakeProperties(int32_t /*mode*/, util::Properties* /*properties*/) {}

int32_t InstrumentorClient::writeExtraRecoveryData() {
    getConnection().writeInt(0);
    getConnection().writeInt(0);
    return 0;
}

void InstrumentorClient::writeRecoveryEnd() { getConnection().writeInt(-1); }

void InstrumentorClient::sendRecoveryInfo() {
    util::SocketConnection& c = getConnection();
    c.writeInt(REQUEST_RECOVERY_INFO);
    c.flush();
    getAgent()->getRecoveryInformation()->write(c, getLog());
    if (writeExtraRecoveryData() == 0) {
        writeRecoveryEnd();
    }
    c.flush();
    if (c.readInt() != RESPONSE_OK && getLog() != nullptr) {
        getLog()->log(util::Log::WARNING, "InstrumentorClient::sendRecoveryInfo() ... INVALID RESPONSE");
    }
}

void InstrumentorClient::receiveRecoveryInfo() { getAgent()->getRecoveryInformation()->read(getConnection(), getLog()); }

void InstrumentorClient::sendBitset(uint8_t kind, const Bitset& bits, bool withRequestId) {
    util::SocketConnection& c = getConnection();
    if (withRequestId) {
        c.writeInt(REQUEST_BITSET);
    }
    c.writeByte(kind);
    c.writeBitset(bits);
    c.flush();
}

void InstrumentorClient::sendBitsetRequest(uint8_t kind, const Bitset& bits) {
    util::AutoLock<Client> guard(this);
    getConnection().writeInt(REQUEST_BITSET_AFTER_HANDSHAKE);
    sendBitset(kind, bits, false);
}

Bitset* InstrumentorClient::readBitset() { return getConnection().readBitset(); }

}  // namespace agent
