#include "SessionHold.h"

#if ! JUCE_WINDOWS

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <systemd/sd-bus.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** The few sd-bus calls the hold makes, from libsystemd loaded at the first hold: linked at
        start it would map libsystemd and what it brings (libgcrypt, libzstd, liblzma, liblz4)
        into every idle program. Never unloaded. */
    struct SdBus
    {
        decltype (&::sd_bus_open_system) openSystem = nullptr;
        decltype (&::sd_bus_call_method) callMethod = nullptr;
        decltype (&::sd_bus_message_read) messageRead = nullptr;
        decltype (&::sd_bus_message_unref) messageUnref = nullptr;
        decltype (&::sd_bus_error_free) errorFree = nullptr;
        decltype (&::sd_bus_flush_close_unref) flushCloseUnref = nullptr;

        /** nullptr where libsystemd is not there. Any thread. */
        static const SdBus* load()
        {
            static const auto loaded = []
            {
                SdBus bus;
                auto* library = ::dlopen ("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);

                if (library != nullptr)
                {
                    bus.find (library, bus.openSystem, "sd_bus_open_system");
                    bus.find (library, bus.callMethod, "sd_bus_call_method");
                    bus.find (library, bus.messageRead, "sd_bus_message_read");
                    bus.find (library, bus.messageUnref, "sd_bus_message_unref");
                    bus.find (library, bus.errorFree, "sd_bus_error_free");
                    bus.find (library, bus.flushCloseUnref, "sd_bus_flush_close_unref");
                }

                return bus;
            }();

            return loaded.openSystem != nullptr && loaded.callMethod != nullptr && loaded.messageRead != nullptr
                    && loaded.messageUnref != nullptr && loaded.errorFree != nullptr && loaded.flushCloseUnref != nullptr
                       ? &loaded : nullptr;
        }

    private:
        template <typename Function>
        static void find (void* library, Function& function, const char* name)
        {
            function = reinterpret_cast<Function> (::dlsym (library, name));
        }
    };

    /** Asks logind for a block inhibitor of this kind; its file descriptor (the inhibitor lasts
        while a copy is open), or -1 where it is refused or there is no system bus or no logind. */
    int askForInhibitor (const SdBus& sd, sd_bus* bus, const char* what)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int inhibitor = -1;

        if (sd.callMethod (bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                           what, "ZEM Drum Firmware Updater", SessionHold::reason.toRawUTF8(), "block") >= 0)
        {
            int received = -1;

            // The reply owns its descriptor: a copy of our own, inherited by nothing but the
            // write's tool, which is handed it on purpose.
            if (sd.messageRead (reply, "h", &received) >= 0)
                inhibitor = ::fcntl (received, F_DUPFD_CLOEXEC, 3);
        }

        sd.errorFree (&error);
        sd.messageUnref (reply);
        return inhibitor;
    }

    int takeInhibitor()
    {
        const auto* sd = SdBus::load();
        sd_bus* bus = nullptr;

        if (sd == nullptr || sd->openSystem (&bus) < 0)
            return -1;

        // The lid too: logind's LidSwitchIgnoreInhibited=yes lets the lid override a sleep
        // inhibitor. Where the lid is not granted (polkit), sleep and shut-down alone.
        auto inhibitor = askForInhibitor (*sd, bus, "sleep:shutdown:handle-lid-switch");

        if (inhibitor < 0)
            inhibitor = askForInhibitor (*sd, bus, "sleep:shutdown");

        sd->flushCloseUnref (bus);
        return inhibitor;
    }

    /** What the asking thread and the hold share: either may be done first. */
    struct Inhibitor
    {
        std::mutex lock;
        std::condition_variable answer;
        int descriptor = -1;
        bool answered = false;
        bool released = false;
    };

    /** True if a system bus may be there to ask: the socket named in the environment (any
        address that is no plain socket path counts as there), else its usual socket. */
    bool systemBusMayBeThere()
    {
        const auto address = juce::SystemStats::getEnvironmentVariable ("DBUS_SYSTEM_BUS_ADDRESS", {});

        if (address.isEmpty())
            return ::access ("/run/dbus/system_bus_socket", F_OK) == 0 || ::access ("/var/run/dbus/system_bus_socket", F_OK) == 0;

        if (! address.startsWith ("unix:path=") || address.containsAnyOf (",;"))
            return true;

        return ::access (address.fromFirstOccurrenceOf ("unix:path=", false, false).toRawUTF8(), F_OK) == 0;
    }

    /** The bus is asked on a thread of its own: the write's start waits for it only so long. */
    class LogindHold : public SessionHold
    {
    public:
        LogindHold()
        {
            // No bus: nobody to ask, and nothing to wait for.
            if (! systemBusMayBeThere())
            {
                SdBus::load();
                inhibitor->answered = true;
                return;
            }

            try
            {
                std::thread ([shared = inhibitor]
                {
                    const auto descriptor = takeInhibitor();
                    const std::lock_guard<std::mutex> guard (shared->lock);

                    if (shared->released)
                    {
                        if (descriptor >= 0)
                            ::close (descriptor);
                    }
                    else
                    {
                        shared->descriptor = descriptor;
                    }

                    shared->answered = true;
                    shared->answer.notify_all();
                }).detach();
            }
            catch (const std::system_error&)
            {
                // No thread left (a pids limit): no hold, as without logind.
                const std::lock_guard<std::mutex> guard (inhibitor->lock);
                inhibitor->answered = true;
            }
        }

        ~LogindHold() override
        {
            // Closing the descriptor ends the inhibitor, unless the tool still holds its copy.
            const std::lock_guard<std::mutex> guard (inhibitor->lock);
            inhibitor->released = true;

            if (inhibitor->descriptor >= 0)
                ::close (inhibitor->descriptor);

            inhibitor->descriptor = -1;
        }

        bool isHeld() const override
        {
            const std::lock_guard<std::mutex> guard (inhibitor->lock);
            return inhibitor->descriptor >= 0;
        }

        bool hasAnswered() const override
        {
            const std::lock_guard<std::mutex> guard (inhibitor->lock);
            return inhibitor->answered;
        }

        std::optional<InheritedHandle> handleForTheTool (int waitMilliseconds) override
        {
            std::unique_lock<std::mutex> guard (inhibitor->lock);
            inhibitor->answer.wait_for (guard, std::chrono::milliseconds (waitMilliseconds),
                                        [this] { return inhibitor->answered; });

            // Only closed by this hold's end, on this thread: it stays valid meanwhile.
            if (inhibitor->descriptor < 0)
                return {};

            return inhibitor->descriptor;
        }

    private:
        std::shared_ptr<Inhibitor> inhibitor = std::make_shared<Inhibitor>();

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogindHold)
    };
}

std::unique_ptr<SessionHold> SessionHold::forWrite (juce::Component&)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return std::make_unique<LogindHold>();
}
}

#endif
