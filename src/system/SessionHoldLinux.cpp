#include "SessionHold.h"

#if ! JUCE_WINDOWS

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <systemd/sd-bus.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
namespace
{
    /** Asks logind for a block inhibitor; its file descriptor (the inhibitor lasts while it is
        open), or -1 where there is no system bus or no logind on it. */
    int takeInhibitor()
    {
        sd_bus* bus = nullptr;

        if (sd_bus_open_system (&bus) < 0)
            return -1;

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int inhibitor = -1;

        if (sd_bus_call_method (bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                "sleep:shutdown", "ZEM Drum Firmware Updater",
                                SessionHold::reason.toRawUTF8(), "block") >= 0)
        {
            int received = -1;

            // The reply owns its descriptor; a copy of our own, never inherited by a tool run.
            if (sd_bus_message_read (reply, "h", &received) >= 0)
                inhibitor = ::fcntl (received, F_DUPFD_CLOEXEC, 3);
        }

        sd_bus_error_free (&error);
        sd_bus_message_unref (reply);
        sd_bus_flush_close_unref (bus);
        return inhibitor;
    }

    /** What the asking thread and the hold share: either may be done first. */
    struct Inhibitor
    {
        std::mutex lock;
        int descriptor = -1;
        bool released = false;
    };

    /** The bus is asked on a thread of its own, so that no click waits for logind. */
    class LogindHold : public SessionHold
    {
    public:
        LogindHold()
        {
            std::thread ([shared = inhibitor]
            {
                const auto descriptor = takeInhibitor();
                std::lock_guard<std::mutex> guard (shared->lock);

                if (shared->released)
                {
                    if (descriptor >= 0)
                        ::close (descriptor);
                }
                else
                {
                    shared->descriptor = descriptor;
                }
            }).detach();
        }

        ~LogindHold() override
        {
            // Closing the descriptor ends the inhibitor.
            std::lock_guard<std::mutex> guard (inhibitor->lock);
            inhibitor->released = true;

            if (inhibitor->descriptor >= 0)
                ::close (inhibitor->descriptor);

            inhibitor->descriptor = -1;
        }

        bool isHeld() const override
        {
            std::lock_guard<std::mutex> guard (inhibitor->lock);
            return inhibitor->descriptor >= 0;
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
