#pragma once

// A small viewer for tests that drive a protocol server over a real socket: the greeting and a
// login with method 0, command records in the current framing, stream encryption (the engine's
// record streams), multichannel packets with per-channel byte buffers and acknowledgements.
// Blocking reads with bounded waits; one thread.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/VKP.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "net/YCryptInputStream.h"
#include "net/YCryptOutputStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"
#include "tests/Engine/VKP/Server/VKPViewerSupport.h"

namespace vkpServerTest {

using vkpViewer::Bytes;
using vkpViewer::Record;

class TestViewer {
public:
    bool connectPort(int port) {
        m_socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
        return m_socket && connectTo(YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), port).get());
    }
    bool connectPath(const std::string& path) {
        m_socket = YSocket::unixSocket();
        return m_socket &&
               connectTo(YSocketEndpoint::endpointWithUnixPath(YString::stringWithUTF8String(path.c_str()).get()).get());
    }
    // Speaks over an already connected socket (a virtual connection) from here on.
    void attach(YSocket* socket) {
        m_socket = socket;
        m_input = YSocketInputStream::inputStreamWithSocket(socket);
        m_output = YSocketOutputStream::outputStreamWithSocket(socket);
        m_output->setTimeout(20.0);
    }
    YInputStream* inputStream() const { return m_input.get(); }
    YOutputStream* outputStream() const { return m_output.get(); }
    void close() {
        if (m_socket)
            m_socket->cancel();
        m_socket = nullptr;
        m_input = nullptr;
        m_output = nullptr;
    }

    // ---- raw bytes (after a relay started in place)
    bool sendRaw(const Bytes& bytes) { return m_output && m_output->write(bytes.data(), bytes.size()) >= 0; }
    // Appends what arrives within `seconds` until `out` holds `count` bytes; false when it does not
    // by then, at the end of the stream or on a failure.
    bool readRaw(Bytes* out, size_t count, double seconds) {
        const auto deadline = after(seconds);
        while (out->size() < count && clockNow() < deadline) {
            uint8_t buffer[65536];
            uint64_t n = 0;
            const YResult result = m_input->read(buffer, std::min<uint64_t>(sizeof buffer, count - out->size()), &n);
            out->insert(out->end(), buffer, buffer + n);
            if (result == kYResultWouldBlockRead) {
                (void)m_input->waitForData(0.05);
                continue;
            }
            if (result < 0)
                return false;
        }
        return out->size() >= count;
    }
    // True when the server closed the stream (or it failed) within `seconds`.
    bool waitForEnd(double seconds) {
        const auto deadline = after(seconds);
        while (clockNow() < deadline) {
            uint8_t buffer[4096];
            uint64_t n = 0;
            const YResult result = m_input->read(buffer, sizeof buffer, &n);
            if (result == kYResultWouldBlockRead) {
                (void)m_input->waitForData(0.05);
                continue;
            }
            if (result < 0)
                return true;
            if (m_multichannel)
                feedPackets(buffer, n);
            else
                m_records.feed(buffer, n);
        }
        return false;
    }

    // ---- commands
    void command(int64_t command, const Bytes& payload = {}) {
        if (m_multichannel) {
            sendPacket(0, 0, vkpViewer::record(m_varint, command, payload));
            return;
        }
        sendRaw(vkpViewer::record(m_varint, command, payload));
    }
    // The next command record (acknowledging data meanwhile); false when none came in `seconds`.
    bool next(Record* out, double seconds = 10) {
        const auto deadline = after(seconds);
        for (;;) {
            if (takeRecord(out))
                return true;
            if (clockNow() >= deadline || !fill(0.05))
                return takeRecord(out);
        }
    }
    // The next record with that command, dropping others (errors are kept in errors()).
    bool nextOf(int64_t command, Record* out, double seconds = 10) {
        const auto deadline = after(seconds);
        while (clockNow() < deadline) {
            if (!next(out, std::chrono::duration<double>(deadline - clockNow()).count()))
                return false;
            if (out->command == command)
                return true;
        }
        return false;
    }
    // The first error with this code seen so far or within `seconds`.
    bool waitForError(int64_t code, double seconds = 10) {
        const auto deadline = after(seconds);
        for (;;) {
            for (const auto& error : m_errors)
                if (error.first == code)
                    return true;
            Record record;
            if (clockNow() >= deadline || !next(&record, 0.1)) {
                if (clockNow() >= deadline)
                    return false;
            }
        }
    }
    const std::vector<std::pair<int64_t, std::string>>& errors() const { return m_errors; }

    // Hello 1.`minor` (1.3 or newer: the varint framing follows) and its answer.
    bool hello(int minor) {
        sendRaw(vkpViewer::record(false, kVKPCommandHello, vkpViewer::helloPayload(1, minor, 0)));
        Record record;
        m_records = vkpViewer::RecordReader(minor >= 3 ? 1 : SIZE_MAX);
        if (!next(&record) || record.command != kVKPCommandHelloAnswer)
            return false;
        m_varint = minor >= 3;
        return true;
    }
    // Hello 1.3 (the varint framing follows; method 0 without an exchange), the intent, method 0 and
    // its result.
    bool login(uint8_t intent = 101) { return loginResult(intent, 0) == 0; }
    // The same with another method that needs no exchange (0, 2, 3, 8): the result of command 16,
    // or 1 when it did not come.
    int32_t loginResult(uint8_t intent, uint8_t method) {
        if (!hello(3))
            return 1;
        Record record;
        command(kVKPCommandIntent, vkpViewer::bytesField({intent}));
        if (!nextOf(kVKPCommandAuthMethods, &record))
            return 1;
        command(kVKPCommandAuthChoice, {method});
        if (!nextOf(kVKPCommandAuthResult, &record) || record.payload.size() < 4)
            return 1;
        int32_t result = 1;
        std::memcpy(&result, record.payload.data(), 4);
        return result;
    }
    // Hello 1.4, intent 101 and a method with a Diffie-Hellman exchange (4: the first, 5 or 6: the
    // second) with the user and password; the agreed key in *key. The result of command 16, or 1.
    int32_t loginWithExchange(uint8_t method, const std::string& user, const std::string& password, Bytes* key) {
        if (!hello(4))
            return 1;
        Record record;
        command(kVKPCommandIntent, vkpViewer::bytesField({101}));
        if (!nextOf(kVKPCommandAuthMethods, &record))
            return 1;
        command(kVKPCommandAuthChoice, {method});
        vkpViewer::Exchange exchange;
        if (!nextOf(kVKPCommandDHChallenge, &record) || !exchange.parseChallenge(record.payload) || !exchange.agree())
            return 1;
        if (method == 4)
            command(kVKPCommandDHResponse, exchange.response1(user, password));
        else
            command(kVKPCommandDHResponse2, vkpViewer::response2Payload(exchange.body2(vkpViewer::textBytes(user),
                                                                                       vkpViewer::textBytes(password))));
        if (!nextOf(kVKPCommandAuthResult, &record) || record.payload.size() < 4)
            return 1;
        key->assign(exchange.key, exchange.key + 16);
        int32_t result = 1;
        std::memcpy(&result, record.payload.data(), 4);
        return result;
    }
    // Commands 6 or 18 with the type: the answer's result; on 0 both directions are wrapped.
    int32_t startEncryption(int64_t command, uint8_t type, const Bytes& key) {
        this->command(command, {type});
        Record record;
        if (!nextOf(command + 1, &record) || record.payload.size() < 4)
            return 1;
        int32_t result = 0;
        std::memcpy(&result, record.payload.data(), 4);
        if (result == 0)
            encrypt(key);
        return result;
    }
    void encrypt(const Bytes& key) {
        YSmartPtr<YData> data = YData::dataWithBytes(key.data(), key.size());
        YSmartPtr<YCryptInputStream> input = YCryptInputStream::streamWithSource(m_input.get());
        YSmartPtr<YCryptOutputStream> output = YCryptOutputStream::streamWithDestination(m_output.get());
        (void)input->setKey(data.get());
        (void)output->setKey(data.get());
        m_input = input;
        m_output = output;
    }
    // Command 10; from here packets both ways.
    void startMultichannel() {
        command(kVKPCommandStartMultichannel);
        m_multichannel = true;
        m_packetBuffer.clear();
    }
    // Command records in the varint (or fixed) framing without a greeting (channel zero moved
    // into a virtual connection).
    void assumeRecords(bool varintFraming) {
        m_varint = varintFraming;
        m_records = vkpViewer::RecordReader(varintFraming ? 0 : SIZE_MAX);
    }
    // A viewer that speaks packets from the first byte (an immediately multichannel server).
    void assumeMultichannel(bool varintFraming) {
        m_multichannel = true;
        m_varint = varintFraming;
        m_records = vkpViewer::RecordReader(varintFraming ? 0 : SIZE_MAX);
    }

    // ---- channels
    void openChannel(int64_t channel, const std::string& tag) {
        Bytes payload;
        vkpViewer::appendVarint(&payload, channel);
        const Bytes field = vkpViewer::bytesField(vkpViewer::textBytes(tag));
        payload.insert(payload.end(), field.begin(), field.end());
        command(kVKPCommandOpenChannel, payload);
    }
    // The result of the next 51 for the channel; 1 when none came.
    int64_t openResult(int64_t channel, double seconds = 10) {
        const auto deadline = after(seconds);
        Record record;
        while (nextOf(kVKPCommandOpenAnswer, &record, std::chrono::duration<double>(deadline - clockNow()).count())) {
            size_t offset = 0;
            int64_t answered = 0, result = 0;
            if (vkpViewer::readVarint(record.payload, &offset, &answered) && answered == channel &&
                vkpViewer::readVarint(record.payload, &offset, &result))
                return result;
        }
        return 1;
    }
    void closeChannel(int64_t channel) {
        Bytes payload;
        vkpViewer::appendVarint(&payload, channel);
        command(kVKPCommandCloseChannel, payload);
    }
    void sendChannel(int64_t channel, const Bytes& bytes) {
        for (size_t offset = 0; offset < bytes.size(); offset += 65536) {
            const size_t n = std::min<size_t>(65536, bytes.size() - offset);
            sendPacket(0, channel, Bytes(bytes.begin() + static_cast<long>(offset),
                                         bytes.begin() + static_cast<long>(offset + n)));
        }
    }
    // Waits until the channel holds `count` bytes; false after `seconds`.
    bool waitForChannel(int64_t channel, size_t count, double seconds = 20) {
        const auto deadline = after(seconds);
        while (m_channelCounts[channel] < count) {
            if (clockNow() >= deadline || !fill(0.05)) {
                if (clockNow() >= deadline)
                    return false;
            }
        }
        return true;
    }
    Bytes& channelBytes(int64_t channel) { return m_channels[channel]; }
    // Channel bytes received so far (also those not kept).
    uint64_t channelCount(int64_t channel) { return m_channelCounts[channel]; }
    // For load tests: channel bytes are counted, not kept, and no acks go out (so that another
    // thread may send meanwhile).
    void setCountOnly() {
        setNoAcks();
        m_countOnly = true;
    }
    // No acks go out (so that another thread may send meanwhile); channel bytes are kept again.
    void setNoAcks() {
        m_countOnly = false;
        m_acking = false;
        m_neverAck = true;
    }
    // Reads once, waiting up to `seconds`; false at the end of the stream.
    bool poll(double seconds) { return fill(seconds); }
    // Bytes read past the last whole packet, handed to a caller that reads the connection itself
    // from here on.
    Bytes takeUnparsedBytes() {
        Bytes bytes;
        bytes.swap(m_packetBuffer);
        return bytes;
    }
    // The order in which data packets of the channels arrived.
    const std::vector<int64_t>& packetChannels() const { return m_packetChannels; }
    // Control packets received, by type.
    std::map<int, int> controlCounts() const { return m_controlCounts; }

private:
    using Clock = std::chrono::steady_clock;
    static Clock::time_point clockNow() { return Clock::now(); }
    static Clock::time_point after(double seconds) {
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    bool connectTo(YSocketEndpoint* endpoint) {
        if (m_socket->connectWithTimeout(endpoint, 5.0) < 0)
            return false;
        m_input = YSocketInputStream::inputStreamWithSocket(m_socket.get());
        m_output = YSocketOutputStream::outputStreamWithSocket(m_socket.get());
        m_output->setTimeout(20.0);
        return true;
    }
    void sendPacket(uint8_t type, int64_t channel, const Bytes& payload) {
        Bytes out;
        out.push_back(type);
        vkpViewer::appendVarint(&out, channel);
        vkpViewer::appendVarint(&out, static_cast<int64_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        sendRaw(out);
    }
    bool takeRecord(Record* out) {
        if (!m_records.next(out))
            return false;
        if (out->command == kVKPCommandError) {
            size_t offset = 0;
            int64_t code = 0, length = 0;
            if (vkpViewer::readVarint(out->payload, &offset, &code) &&
                vkpViewer::readVarint(out->payload, &offset, &length) && length >= 0 &&
                offset + static_cast<size_t>(length) <= out->payload.size())
                m_errors.emplace_back(code, std::string(out->payload.begin() + static_cast<long>(offset),
                                                        out->payload.begin() + static_cast<long>(offset) + length));
        }
        return true;
    }
    // Reads once (waiting up to `seconds`); false when the stream ended.
    bool fill(double seconds) {
        if (!m_input)
            return false;
        uint8_t buffer[65536];
        uint64_t n = 0;
        YResult result = m_input->read(buffer, sizeof buffer, &n);
        if (result == kYResultWouldBlockRead && n == 0) {
            (void)m_input->waitForData(seconds);
            result = m_input->read(buffer, sizeof buffer, &n);
        }
        if (m_multichannel)
            feedPackets(buffer, n);
        else
            m_records.feed(buffer, n);
        return result >= 0 || result == kYResultWouldBlockRead;
    }
    void feedPackets(const uint8_t* bytes, size_t length) {
        m_packetBuffer.insert(m_packetBuffer.end(), bytes, bytes + length);
        size_t offset = 0;
        for (;;) {
            size_t at = offset;
            if (at >= m_packetBuffer.size())
                break;
            const uint8_t type = m_packetBuffer[at++];
            int64_t channel = 0, timestamp = 0, size = 0;
            if (!vkpViewer::readVarint(m_packetBuffer, &at, &channel) ||
                (type >= 128 && !vkpViewer::readVarint(m_packetBuffer, &at, &timestamp)) ||
                !vkpViewer::readVarint(m_packetBuffer, &at, &size) || m_packetBuffer.size() - at < static_cast<size_t>(size))
                break;
            const uint8_t* payload = m_packetBuffer.data() + at;
            offset = at + static_cast<size_t>(size);
            if (type != 0) {
                ++m_controlCounts[type];
                if (type == 1 && !m_neverAck)
                    m_acking = true;
                continue;
            }
            if (channel == 0) {
                m_records.feed(payload, static_cast<size_t>(size));
            } else {
                m_channelCounts[channel] += static_cast<uint64_t>(size);
                if (!m_countOnly) {
                    m_channels[channel].insert(m_channels[channel].end(), payload, payload + size);
                    m_packetChannels.push_back(channel);
                }
            }
            m_received += static_cast<uint64_t>(size);
        }
        m_packetBuffer.erase(m_packetBuffer.begin(), m_packetBuffer.begin() + static_cast<long>(offset));
        if (m_acking && offset > 0)
            sendAck();
    }
    void sendAck() {
        const uint32_t now = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(clockNow().time_since_epoch()).count());
        const Bytes payload = vkpTestLE32s({static_cast<uint32_t>(m_received), now, now});
        sendPacket(2, 0, payload);
    }
    static Bytes vkpTestLE32s(std::initializer_list<uint32_t> values) {
        Bytes out;
        for (uint32_t value : values)
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(static_cast<uint8_t>(value >> shift));
        return out;
    }

    YSmartPtr<YSocket> m_socket;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
    vkpViewer::RecordReader m_records{SIZE_MAX};
    bool m_varint = false;
    bool m_multichannel = false;
    bool m_acking = false;
    uint64_t m_received = 0;
    Bytes m_packetBuffer;
    std::map<int64_t, Bytes> m_channels;
    std::map<int64_t, uint64_t> m_channelCounts;
    bool m_countOnly = false;
    bool m_neverAck = false;
    std::vector<int64_t> m_packetChannels;
    std::map<int, int> m_controlCounts;
    std::vector<std::pair<int64_t, std::string>> m_errors;
};

}  // namespace vkpServerTest
