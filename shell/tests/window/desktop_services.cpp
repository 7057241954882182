/*
 * Starts and stops the processes and D-Bus peers a window test relies on. Child programs and a
 * private dbus-daemon are forked, then ended and reaped by their destructors. The client and the
 * watcher connect to an address handed to them, so a bus must already be listening there when they
 * are constructed. Client calls block the calling thread, while the watcher serves its object from
 * a GLib main loop on a thread of its own and shares only its list of registrations, under a lock.
 * Constructors throw if their start fails.
 */
#include "desktop_services.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>

#include "shell_process.h"
#include "support/test_files.h"

namespace cartola::testing {
namespace {

// Asks the child to end, allows it five seconds, then kills it. Either way it is reaped, so no
// zombie stays behind.
void end_child(pid_t pid) {
    // To kill(), 0 means the caller's whole process group and -1 every process it may signal, so
    // an unset pid must never get that far.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it is reaped.
    // After that the pid may be reused, so it must not be signalled again.
    const bool ended = eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; },
                                  std::chrono::seconds(5));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// GDBus checks incoming calls against this description before any handler runs, so the handlers
// see only these members with these argument types. The interface has to stay the first in the
// node, because registration takes interfaces[0].
constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& extra_environment) {
    // The pointer arrays refer into these local strings, which therefore have to live until the
    // child's exec. argv must not be empty, since args[0] names the program.
    auto environment = environment_with(extra_environment);
    auto envp = pointers_to(environment);
    std::vector<std::string> arguments = argv;
    auto args = pointers_to(arguments);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::freopen("/dev/null", "w", stdout);
        ::freopen("/dev/null", "w", stderr);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // Only a failing fork is reported. If the program cannot be executed, the child exits with 127
    // and the constructor still returns normally.
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
}

Subprocess::~Subprocess() {
    end_child(m_pid);
}

SessionBus::SessionBus() {
    // A session bus that starts no services: a shell that asks for one (the accessibility
    // bus) is refused at once, and nothing is left running when the bus ends.
    std::string pattern = (std::filesystem::temp_directory_path() / "cartola-bus-XXXXXX.conf");
    // The 5 is the length of ".conf", which mkstemps leaves in place while it overwrites the six
    // X's before it, as in "cartola-bus-a1B2c3.conf".
    const int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) {
        throw std::runtime_error("mkstemps failed");
    }
    ::close(fd);
    m_config = pattern;
    write_file(m_config,
               R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The daemon writes its address to the pipe's write end, whose number it gets as, say,
    // --print-address=6. With --nofork it keeps the forked pid, the one the destructor signals.
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(pipe_fds[0]);
        const std::string print = "--print-address=" + std::to_string(pipe_fds[1]);
        const std::string config = "--config-file=" + m_config.string();
        ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", print.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // This blocks until the daemon has printed its address. The parent's write end is closed
    // first; otherwise a daemon that died early would never bring end of file here.
    m_address = read_first_line(pipe_fds[0]);
    ::close(pipe_fds[0]);
    if (m_address.empty()) {
        throw std::runtime_error("dbus-daemon did not start");
    }
}

SessionBus::~SessionBus() {
    end_child(m_pid);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(m_config, ignored);
}

BusClient::BusClient(const std::string& address) {
    GError* error = nullptr;
    // The message bus flag makes GLib say Hello to the daemon, which a bus requires before it
    // routes other calls.
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_connection == nullptr) {
        const std::string text = error != nullptr ? error->message : "no connection";
        g_clear_error(&error);
        throw std::runtime_error("cannot reach the test bus: " + text);
    }
}

BusClient::~BusClient() {
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
}

// A floating arguments variant is consumed by the call, so callers pass g_variant_new results
// without unreferencing them. Waiting ends after 10 seconds, and a timeout comes back as an error
// text like any other failure.
std::expected<Variant, std::string> BusClient::call(const std::string& destination,
                                                    const std::string& path,
                                                    const std::string& interface,
                                                    const std::string& method,
                                                    GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
        arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        std::string text = error != nullptr ? error->message : "no reply";
        g_clear_error(&error);
        return std::unexpected(text);
    }
    return Variant(reply);
}

Variant BusClient::property(const std::string& destination, const std::string& path,
                            const std::string& interface, const std::string& name) {
    auto reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (!reply) {
        return nullptr;
    }
    GVariant* value = nullptr;
    // Get wraps the value in a variant, hence "(v)". The unpacked value carries its own reference,
    // so it outlives the reply.
    g_variant_get(reply->get(), "(v)", &value);
    return Variant(value);
}

bool BusClient::has_owner(const std::string& name) {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", name.c_str()));
    // GLib writes a gboolean, which is an int, so a bool must not be passed here. A failed call
    // leaves FALSE and reads as no owner.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply->get(), "(b)", &owned);
    }
    return owned != FALSE;
}

std::vector<std::string> BusClient::names() {
    std::vector<std::string> found;
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "ListNames", nullptr);
    if (!reply) {
        return found;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply->get(), "(as)", &iter);
    const gchar* name = nullptr;
    // "&s" lends a pointer into the reply's data, so each name is copied while the reply is alive.
    while (g_variant_iter_next(iter, "&s", &name)) {
        found.emplace_back(name);
    }
    g_variant_iter_free(iter);
    return found;
}

TestWatcher::TestWatcher(const std::string& address) {
    std::promise<std::string> ready;
    // Capturing address and ready by reference works because the constructor waits for set_value,
    // after which the thread uses neither.
    m_thread = std::thread([this, &address, &ready] {
        m_context = g_main_context_new();
        // GDBus delivers an object's calls to the context that is the thread default at
        // registration, so this has to precede registering the object.
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            .method_call = &TestWatcher::on_call,
            .get_property = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer self) -> GVariant* {
                auto* watcher = static_cast<TestWatcher*>(self);
                if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
                    return g_variant_new_boolean(TRUE);
                }
                if (std::strcmp(name, "ProtocolVersion") == 0) {
                    return g_variant_new_int32(0);
                }
                GVariantBuilder items;
                g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
                for (const auto& item : watcher->registered()) {
                    g_variant_builder_add(&items, "s", item.c_str());
                }
                return g_variant_builder_end(&items);
            },
            .set_property = nullptr,
            .padding = {}};
        std::string problem;
        if (m_connection == nullptr || info == nullptr) {
            problem = "the watcher cannot reach the bus";
        } else {
            // The object is registered before the name is requested, so whoever sees the name
            // appear can already call it.
            g_dbus_connection_register_object(m_connection, "/StatusNotifierWatcher",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            guint32 answer = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            // A failed request leaves answer at 0, so it is treated like a refusal.
            if (answer != 1) {
                problem = "the watcher did not get its name";
            }
        }
        if (info != nullptr) {
            g_dbus_node_info_unref(info);
        }
        ready.set_value(problem);
        if (problem.empty()) {
            g_main_loop_run(m_loop);
        }
        if (m_connection != nullptr) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    });
    const std::string problem = ready.get_future().get();
    if (!problem.empty()) {
        // A constructor that throws gets no destructor call, and destroying a thread that is still
        // joinable would terminate the program.
        m_thread.join();
        throw std::runtime_error(problem);
    }
}

TestWatcher::~TestWatcher() {
    // The watcher's thread owns the context, so the quit is queued there. Even if the loop has not
    // begun running, it is handled once it does, whereas a direct quit before the run would be
    // lost.
    g_main_context_invoke(
        m_context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop);
    m_thread.join();
}

std::vector<std::string> TestWatcher::registered() {
    // The test's thread and the property getter read while on_call may append, so they get a copy
    // made under the lock.
    std::lock_guard guard(m_lock);
    return m_registered;
}

void TestWatcher::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<TestWatcher*>(self);
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        std::lock_guard guard(watcher->m_lock);
        // Registrations are kept in order of arrival, and a service that registers twice is listed
        // twice.
        watcher->m_registered.emplace_back(service);
    }
    // Host registrations get the same empty reply but record nothing. Without a reply the caller
    // would wait for its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace cartola::testing
