// The outcome of a run, which is also the exit status, and the one place that words it.
#pragma once

namespace vesp {

enum ResultCode : int {
    kSuccess = 0,
    kBadPort = 10,
    kBadHost = 20,
    kBadLevelNumber = 30,
    kBadFacilityNumber = 40,
    kBadLevelName = 50,
    kBadFacilityName = 60,
    kBadPriority = 70,
    kBadProcessName = 80,
    kBadMessage = 90,
    kOpenFailed = 100,
    // No memory for what a run of many records holds: told as a failed open, its code and text.
    kNoMemory = kOpenFailed,
    kSendFailed = 110,

    // Long options: a word that is no option, and bad values of the destination and form.
    kUnknownOption = 120,
    kConflictingDestination = 121,
    kBadSocketPath = 122,
    kBadFraming = 123,
    kBadAppName = 124,
    kBadProcid = 125,
    kBadMsgid = 126,
    kBadStructuredData = 127,
    kNeedsRfc5424 = 128,

    // Many records: the values of their options, their input, and lines that were refused.
    kBadCount = 130,
    kBadRate = 131,
    kBadDuration = 132,
    kBadStatsFormat = 133,
    kInputFailed = 134,
    kLinesRefused = 135,
    kConflictingRecordOptions = 136,

    // TLS: the library, the files of --ca-file, --cert and --key, the handshake, the
    // verification of the peer, and options that do not go together.
    kTlsLibraryMissing = 140,
    kTlsBadFile = 141,
    kTlsKeyMismatch = 142,
    kTlsHandshakeFailed = 143,
    kTlsNotVerified = 144,
    kTlsBadOptions = 145,

    // RELP: the receiver's answer to the session and to each record, the window, and a
    // session that the receiver broke off. No run ends with 150 (the RELP library) since
    // vesp speaks RELP itself; its row stays so that the number is not given another meaning.
    kRelpLibraryMissing = 150,
    kRelpSessionRefused = 151,
    kRelpNoAnswer = 152,
    kRelpRecordRefused = 153,
    kBadRelpWindow = 154,
    kRelpProtocolError = 155,
    kRelpServerClose = 156,

    // Many connections: their counts, --reconnect over datagrams, the descriptor limit, and a
    // run that completed with records lost or in doubt.
    kBadConnections = 160,
    kBadIdleConnections = 161,
    kReconnectNeedsStream = 162,
    kDescriptorLimit = 163,
    kRecordsInDoubt = 164,
    kIdleConnectionClosed = 165,
    // --reconnect: a connection lost again and again before the receiver took a record.
    kNoProgress = 166,
    // Records shaped like production: their size and its seed.
    kBadSize = 170,
    kBadSeed = 171,
    kHeaderBeyondSize = 172,
    // The PROXY protocol header: its version, the source it states, the transport.
    kBadProxyVersion = 173,
    kBadProxySource = 174,
    kProxyNeedsStream = 175,
    // Replay of a stored log: the file, and the speed.
    kReplayFailed = 176,
    kBadSpeed = 177,
    // Marks: the run id, the segment, and the options that only go with --mark.
    kBadRunId = 180,
    kBadSegment = 181,
    kSegmentNeedsRunId = 182,
    kNeedsMark = 183,
    kNoRandomSource = 184,
    // Statistics beyond the line on standard output: --stats-interval, --stats-file.
    kBadStatsInterval = 190,
    kStatsFileFailed = 191,
    // The metrics server of --metrics: its address, a socket there, and --metrics-linger.
    kBadMetricsAddress = 192,
    kMetricsListenFailed = 193,
    kBadMetricsLinger = 194,
    // What the system of the build lacks: local sockets, TLS.
    kNoLocalSockets = 195,
    kNoTls = 196,
};

// The message for `code`; codes outside the table share the unknown-error message.
const char* result_message(int code);

// True for the failures after which --reconnect opens a connection again: the connection or
// the receiver's session is gone. A receiver that refuses a record or breaks the protocol
// would do it again.
bool connection_lost(int code);

}  // namespace vesp
