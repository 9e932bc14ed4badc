// The table of result codes and their messages.
#include "core/result_code.h"

namespace vesp {
namespace {

struct ResultRow {
    int code;
    const char* message;
};

constexpr ResultRow kResultTable[] = {
    {kBadPort, "Invalid UDP port value"},
    {kBadHost, "Invalid hostname"},
    {kBadLevelNumber, "Invalid level number"},
    {kBadFacilityNumber, "Invalid facility number"},
    {kBadLevelName, "Invalid level name"},
    {kBadFacilityName, "Invalid facility name"},
    {kBadPriority, "Invalid priority number"},
    {kBadProcessName, "Invalid RFC header process name"},
    {kBadMessage, "Invalid message text"},
    {kOpenFailed, "Error opening socket"},
    {kSendFailed, "Error writing to socket"},
    {kUnknownOption, "Unknown option"},
    {kConflictingDestination, "Conflicting destination options"},
    {kBadSocketPath, "Invalid socket path"},
    {kBadFraming, "Invalid framing"},
    {kBadAppName, "Invalid APP-NAME"},
    {kBadProcid, "Invalid PROCID"},
    {kBadMsgid, "Invalid MSGID"},
    {kBadStructuredData, "Invalid structured data"},
    {kNeedsRfc5424, "Option needs --rfc5424"},
    {kBadCount, "Invalid record count"},
    {kBadRate, "Invalid rate"},
    {kBadDuration, "Invalid duration"},
    {kBadStatsFormat, "Invalid statistics format"},
    {kInputFailed, "Error reading input"},
    {kLinesRefused, "Input lines refused"},
    {kConflictingRecordOptions, "Conflicting record options"},
    {kTlsLibraryMissing, "Error loading the TLS library"},
    {kTlsBadFile, "Invalid TLS certificate or key file"},
    {kTlsKeyMismatch, "TLS key does not match the certificate"},
    {kTlsHandshakeFailed, "Error in TLS handshake"},
    {kTlsNotVerified, "Error verifying the TLS peer"},
    {kTlsBadOptions, "Invalid TLS options"},
    {kRelpLibraryMissing, "RELP library not available"},
    {kRelpSessionRefused, "RELP session refused by the receiver"},
    {kRelpNoAnswer, "No RELP acknowledgement in time"},
    {kRelpRecordRefused, "Record refused by the receiver"},
    {kBadRelpWindow, "Invalid RELP window"},
    {kRelpProtocolError, "RELP protocol error"},
    {kRelpServerClose, "RELP session closed by the receiver"},
    {kBadSize, "Invalid record size"},
    {kBadSeed, "Invalid seed"},
    {kHeaderBeyondSize, "Record header longer than --size"},
    {kBadProxyVersion, "Invalid PROXY protocol version"},
    {kBadProxySource, "Invalid PROXY source"},
    {kProxyNeedsStream, "PROXY header needs TCP or TLS"},
    {kReplayFailed, "Error reading replay file"},
    {kBadSpeed, "Invalid speed"},
    {kBadConnections, "Invalid connection count"},
    {kBadIdleConnections, "Invalid idle connection count"},
    {kReconnectNeedsStream, "Reconnect needs a stream transport"},
    {kDescriptorLimit, "Too many connections for the descriptor limit"},
    {kRecordsInDoubt, "Records lost or in doubt after reconnects"},
    {kIdleConnectionClosed, "The receiver closed an idle connection"},
    {kNoProgress, "Reconnects made no progress"},
    {kBadRunId, "Invalid run id"},
    {kBadSegment, "Invalid segment"},
    {kSegmentNeedsRunId, "Option --segment needs --run-id"},
    {kNeedsMark, "Option needs --mark"},
    {kNoRandomSource, "Error reading the random source"},
    {kBadStatsInterval, "Invalid statistics interval"},
    {kStatsFileFailed, "Error writing the statistics file"},
    {kBadMetricsAddress, "Invalid metrics address"},
    {kMetricsListenFailed, "Error listening for metrics"},
    {kBadMetricsLinger, "Invalid metrics linger"},
    {kNoLocalSockets, "Local sockets are not available on this system"},
    {kNoTls, "TLS is not available in this build"},
};

constexpr const char* kUnknownError = "Failed due to unknown error";

}  // namespace

bool connection_lost(int code) {
    return code == kSendFailed || code == kRelpServerClose || code == kRelpNoAnswer;
}

const char* result_message(int code) {
    for (const ResultRow& row : kResultTable) {
        if (row.code == code) {
            return row.message;
        }
    }
    return kUnknownError;
}

}  // namespace vesp
