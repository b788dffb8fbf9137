/*
 * Asks logind over the system bus for the inhibitors it holds now and copies each one's four text
 * fields, so tests can check whether a hold is in place.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <systemd/sd-bus.h>

namespace ZQ::Hardware::ZEMDrumFirmwareUpdater
{
    /** One inhibitor as logind lists it. */
    struct LogindInhibitor
    {
        juce::String what, who, why, mode;
    };

    /** The inhibitors logind holds now, through the system bus (DBUS_SYSTEM_BUS_ADDRESS); false
        if it could not be asked. */
    inline bool listLogindInhibitors (std::vector<LogindInhibitor>& inhibitors)
    {
        /* Cleared first, so a failed ask leaves an empty list rather than a stale one. */
        inhibitors.clear();
        sd_bus* bus = nullptr;

        if (sd_bus_open_system (&bus) < 0)
            return false;

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        /* True only when both the call and entering its array of (ssssuu) structs succeed;
           otherwise the loop is skipped and false returned. */
        auto asked = sd_bus_call_method (bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "") >= 0
                      && sd_bus_message_enter_container (reply, 'a', "(ssssuu)") >= 0;

        while (asked)
        {
            const char* fields[4] = {};
            uint32_t user = 0, process = 0;
            const auto read = sd_bus_message_read (reply, "(ssssuu)", &fields[0], &fields[1], &fields[2], &fields[3],
                                                   &user, &process);
            if (read <= 0)
            {
                /* A read of 0 marks the array's end and counts as success; a negative one gives
                   false, with the entries read so far kept. */
                asked = read == 0;
                break;
            }

            inhibitors.push_back ({ fields[0], fields[1], fields[2], fields[3] });
        }

        /* Reached on every road after the bus opened. */
        sd_bus_error_free (&error);
        sd_bus_message_unref (reply);
        sd_bus_flush_close_unref (bus);
        return asked;
    }
}
