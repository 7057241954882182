#pragma once

// The messages between the application process and the web-process extension that carries
// page calls and events. Shared by both sides; no platform headers here.
namespace cartola::bridge {

// Page → application: a call. Parameters "(sss)": command key, arguments as JSON text, the
// calling frame's own address.
inline constexpr const char* kInvokeMessage = "cartola:invoke";
// The reply to a call. Parameters "(us)": the kind below and its text. A file answer carries
// one descriptor in the message's descriptor list and an empty text.
inline constexpr const char* kReplyMessage = "cartola:reply";
enum ReplyKind : unsigned { kReplyJson = 0, kReplyRefusal = 1, kReplyFile = 2 };

// Application → page: an event. Parameters "(ss)": event name, payload as JSON text.
inline constexpr const char* kEventMessage = "cartola:event";

}  // namespace cartola::bridge
