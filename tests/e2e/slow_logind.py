"""python3-dbusmock's logind, answering Inhibit only after 3 s (the slow logind the write must
wait for): a template for DBusTestCase.spawn_server_template."""

import time

import dbus

from dbusmock.templates import logind
from dbusmock.templates.logind import *  # noqa: F401,F403  (the template's own methods and load())

ANSWER_AFTER = 3.0


@dbus.service.method(logind.MAIN_IFACE, in_signature='ssss', out_signature='h')
def Inhibit(self, what, who, why, mode):  # noqa: F811
    time.sleep(ANSWER_AFTER)
    return logind.Inhibit(self, what, who, why, mode)
