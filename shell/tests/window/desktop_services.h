#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cartola::testing {

// A helper program the test starts and ends (killed when the object goes).
class Subprocess {
  public:
    Subprocess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& extra_environment = {});
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

  private:
    pid_t m_pid = -1;
};

// A private D-Bus session bus for one test process, so that the shell's tray icon and media
// player never reach the developer's own desktop.
class SessionBus {
  public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return m_address; }

  private:
    std::filesystem::path m_config;
    pid_t m_pid = -1;
    std::string m_address;
};

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The test's own connection to a bus, for calls it makes from the test's thread.
class BusClient {
  public:
    explicit BusClient(const std::string& address);
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // The reply of a method call, or the error's text.
    std::expected<Variant, std::string> call(const std::string& destination,
                                             const std::string& path, const std::string& interface,
                                             const std::string& method, GVariant* arguments);
    // The value of a property, or nothing.
    Variant property(const std::string& destination, const std::string& path,
                     const std::string& interface, const std::string& name);
    bool has_owner(const std::string& name);
    std::vector<std::string> names();

  private:
    GDBusConnection* m_connection = nullptr;
};

// The tests' own StatusNotifierWatcher, as a desktop's panel runs one: it owns the watcher's
// name and records the service of every item that registers.
class TestWatcher {
  public:
    explicit TestWatcher(const std::string& address);
    ~TestWatcher();
    TestWatcher(const TestWatcher&) = delete;
    TestWatcher& operator=(const TestWatcher&) = delete;

    std::vector<std::string> registered();

  private:
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self);
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_registered;
};

}  // namespace cartola::testing
