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
'''

import dbus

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
_config = {'omit': set(), 'getall': 'normal', 'pending': []}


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
        error(dbus.exceptions.DBusException(GETALL_ERROR_MESSAGE,
                                            name=GETALL_ERROR_NAME))
        return
    props = _props(self, interface_name)
    reply(dbus.Dictionary({k: v for k, v in props.items()
                           if k not in _config['omit']}, signature='sv'))


@dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss',
                     out_signature='v')
def Get(self, interface_name, property_name):
    props = _props(self, interface_name)
    try:
        return props[property_name]
    except KeyError as e:
        raise dbus.exceptions.DBusException(
            'no such property ' + property_name,
            name=MAIN_IFACE + '.UnknownProperty') from e
