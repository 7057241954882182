#pragma once

// The messages between the application process and the web-process extension that carries
// page calls and events. Shared by both sides; no platform headers here.
namespace cartola::bridge {

// Page → application: a call. Parameters "(sssbbas)": command key, arguments as JSON text,
// then what the web process knows of the calling document: its address when it was loaded,
// whether the interface used is that of the document its frame shows now, whether the frame
// is the main frame, and the origins of the documents around the frame, innermost first.
inline constexpr const char* kInvokeMessage = "cartola:invoke";
inline constexpr const char* kInvokeParameters = "(sssbbas)";
// The reply to a call. Parameters "(us)": the kind below and its text. A file answer carries
// one descriptor in the message's descriptor list and an empty text.
inline constexpr const char* kReplyMessage = "cartola:reply";
enum ReplyKind : unsigned { kReplyJson = 0, kReplyRefusal = 1, kReplyFile = 2 };

// Application → page: an event. Parameters "(ss)": event name, payload as JSON text.
inline constexpr const char* kEventMessage = "cartola:event";

}  // namespace cartola::bridge
