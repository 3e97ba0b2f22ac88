#include "foundation/YResult.h"

#include <atomic>

namespace {

struct ResultNameEntry {
    YResult code;
    const char* name;
};

// Exact-match table; nothing is derived from ranges.
constexpr ResultNameEntry kResultNames[] = {
    {0, "OK"},
    {-1, "Fail"},
    {-2, "Timeout"},
    {-3, "Cancelled"},
    {-4, "Overflow"},
    {-5, "Invalid arguments"},
    {-6, "Incomlete"},
    {-7, "Not implemented"},
    {-8, "No permission"},
    {-9, "Not found"},
    {-10, "Insufficient data"},
    {-100, "Socket: Address in use"},
    {-101, "Socket: In progress"},
    {-102, "Socket: Empty"},
    {-103, "EOF"},
    {-104, "Socket: connection refused"},
    {-105, "Socket: host unreachable"},
    {-106, "Socket: reset by peer"},
    {-107, "Socket: Host is down"},
    {-110, "Buffer full"},
    {-120, "Not ready"},
    {-130, "ZLib error"},
    {-131, "Zlib buf error"},
    {-500, "File: I/O error"},
    {-501, "File: access denied"},
    {-502, "File: busy"},
    {-503, "File: exists"},
    {-504, "File: readonlyfs"},
    {-505, "File: insufficient permissions"},
    {-506, "File: no such file or directory"},
    {-550, "Service: exists"},
    {-551, "Service: marked for delete"},
    {-552, "Service: does not exist"},
    {-553, "Service: already running"},
    {-605, "HTTP: no internet connection"},
    {-1000, "FB: unsupported color depth"},
    {-1001, "FB: invalid message format"},
    {-1002, "FB: decoder internal error"},
    {-1500, "RFBClient: address resolve error"},
    {-1501, "RFBClient: connection timeout error"},
    {-1502, "RFBClient: connection error"},
    {-2000, "RFBClient: protocol version string invalid"},
    {-2001, "RFBClient: protocol version unsupported"},
    {-2002, "RFBClient: management application is open"},
    {-2003, "RFBClient: extended security error"},
    {-2050, "RFBClient: auth failed"},
    {-2105, "SSH: failed"},
    {-2106, "SSH: negotiation failed"},
    {-2108, "SSH: authentication failed"},
    {-2111, "SSH: file not found"},
    {-10001, "GS: wrong machineuid"},
    {-10002, "GS: target is offline"},
    {-10003, "GS: no tunnels from server"},
    {-10008, "GS: wrong access code"},
    {-10055, "GS: no tunnels can be connected"},
};

std::atomic<YFailureReporter> gFailureReporter{nullptr};

}  // namespace

const char* resultName(YResult code) {
    for (const ResultNameEntry& entry : kResultNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "Unknown";
}

YResult yReportFailure(const char* file, int line, YResult code) {
    if (YFailureReporter reporter = gFailureReporter.load(std::memory_order_acquire))
        reporter(file, line, code, resultName(code));
    return code;
}

YFailureReporter ySetFailureReporter(YFailureReporter reporter) {
    return gFailureReporter.exchange(reporter, std::memory_order_acq_rel);
}
