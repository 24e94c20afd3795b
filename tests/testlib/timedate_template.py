# SPDX-License-Identifier: Apache-2.0
'''A mock of org.freedesktop.timedate1 with TimeUSec and RTCTimeUSec.

Parameters (JSON, all optional):
  TimeUSec, RTCTimeUSec   the values (integers), sent as type "t"
  types                   {"TimeUSec": "s"}: send a property with another type
                          ("s", "x", "t")
  omit_from_getall        ["RTCTimeUSec"]: leave properties out of the GetAll
                          reply; Get still answers for them
  getall                  "error": GetAll fails with a D-Bus error;
                          "silent": GetAll is never answered
  error                   {"name": ..., "message": ...}: the error of
                          "getall": "error" instead of the usual one
  delay                   seconds: GetAll and Get answer only after them
  extra_properties        a count: GetAll also sends that many properties
                          "p0000000", "p0000001", ... of type "y"
'''

import dbus
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.timedate1'
MAIN_OBJ = '/org/freedesktop/timedate1'
MAIN_IFACE = 'org.freedesktop.timedate1'
SYSTEM_BUS = True

GETALL_ERROR_NAME = 'org.freedesktop.timedate1.TestFailure'
GETALL_ERROR_MESSAGE = 'GetAll refused on request'

_WRAP = {
    't': dbus.UInt64,
    'x': dbus.Int64,
    's': lambda v: dbus.String(str(v)),
}

# How this mock misbehaves; set by load().
_config = {'omit': set(), 'getall': 'normal', 'pending': [], 'delay': 0,
           'extra': 0, 'error': None}


def load(mock, parameters):
    types = parameters.get('types', {})
    values = {
        'TimeUSec': parameters.get('TimeUSec', 1_700_000_000_123_456),
        'RTCTimeUSec': parameters.get('RTCTimeUSec', 1_700_000_000_000_000),
    }
    props = {
        'Timezone': dbus.String('Etc/UTC'),
        'LocalRTC': dbus.Boolean(False),
        'CanNTP': dbus.Boolean(False),
        'NTP': dbus.Boolean(False),
        'NTPSynchronized': dbus.Boolean(False),
    }
    for name, value in values.items():
        props[name] = _WRAP[types.get(name, 't')](value)
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary(props, signature='sv'))
    _config['omit'] = set(parameters.get('omit_from_getall', []))
    _config['getall'] = parameters.get('getall', 'normal')
    _config['delay'] = parameters.get('delay', 0)
    # Made once here rather than in each GetAll, which has to answer within
    # the program's deadline on a busy machine too.
    zero = dbus.Byte(0)
    _config['extra'] = {f'p{n:07d}': zero
                        for n in range(parameters.get('extra_properties', 0))}
    _config['error'] = parameters.get('error')


def _later(answer):
    """Runs answer() after the configured delay, the main loop running on."""
    if not _config['delay']:
        answer()
        return

    def once():
        answer()
        return False
    GLib.timeout_add(int(_config['delay'] * 1000), once)


def _props(self, interface_name):
    try:
        return self.props[interface_name or MAIN_IFACE]
    except KeyError as e:
        raise dbus.exceptions.DBusException(
            'no such interface ' + interface_name,
            name=MAIN_IFACE + '.UnknownInterface') from e


@dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s',
                     out_signature='a{sv}', async_callbacks=('reply', 'error'))
def GetAll(self, interface_name, reply, error):
    mode = _config['getall']
    if mode == 'silent':
        # Keep the callbacks so the call stays open, unanswered.
        _config['pending'].append((reply, error))
        return
    if mode == 'error':
        text = _config['error'] or {'name': GETALL_ERROR_NAME,
                                    'message': GETALL_ERROR_MESSAGE}
        error(dbus.exceptions.DBusException(text['message'],
                                            name=text['name']))
        return
    props = _props(self, interface_name)
    answer = {k: v for k, v in props.items() if k not in _config['omit']}
    answer.update(_config['extra'])
    _later(lambda: reply(dbus.Dictionary(answer, signature='sv')))


@dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss',
                     out_signature='v', async_callbacks=('reply', 'error'))
def Get(self, interface_name, property_name, reply, error):
    props = _props(self, interface_name)
    if property_name not in props:
        error(dbus.exceptions.DBusException(
            'no such property ' + property_name,
            name=MAIN_IFACE + '.UnknownProperty'))
        return
    _later(lambda: reply(props[property_name]))
