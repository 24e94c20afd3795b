# SPDX-License-Identifier: Apache-2.0
'''A mock of org.freedesktop.timesync1 with the properties daemon-status reads.

Parameters (JSON, all optional):
  ServerName            the server's name (default "127.0.0.1")
  NTPMessage            the message's 16 fields as a list
  PollIntervalUSec      an integer
  types                 {"NTPMessage": "s"}: send a property as a string
  omit                  ["ServerAddress"]: leave properties out of GetAll
'''

import dbus

BUS_NAME = 'org.freedesktop.timesync1'
MAIN_OBJ = '/org/freedesktop/timesync1'
MAIN_IFACE = 'org.freedesktop.timesync1.Manager'
SYSTEM_BUS = True

# Stratum 1, 2 ms root delay, 0.5 ms root dispersion; the server 1 ms ahead.
MESSAGE = [0, 4, 4, 1, -20, 2000, 500, [71, 80, 83, 0], 1_800_000_000_000_000,
           1_800_000_000_001_200, 1_800_000_000_001_300, 1_800_000_000_000_500,
           False, 3, 30]


def _message(fields):
    kinds = [dbus.UInt32] * 4 + [dbus.Int32, dbus.UInt64, dbus.UInt64,
                                 lambda v: dbus.Array(v, signature='y')] + \
        [dbus.UInt64] * 4 + [dbus.Boolean, dbus.UInt64, dbus.UInt64]
    return dbus.Struct([k(v) for k, v in zip(kinds, fields)],
                       signature='uuuuittayttttbtt')


def load(mock, parameters):
    values = {
        'ServerName': dbus.String(parameters.get('ServerName', '127.0.0.1')),
        'ServerAddress': dbus.Struct([dbus.Int32(2),
                                      dbus.Array([127, 0, 0, 1], signature='y')],
                                     signature='iay'),
        'NTPMessage': _message(parameters.get('NTPMessage', MESSAGE)),
        'PollIntervalUSec': dbus.UInt64(parameters.get('PollIntervalUSec',
                                                       32_000_000)),
        'Frequency': dbus.Int64(0),
    }
    for name, kind in parameters.get('types', {}).items():
        values[name] = dbus.String('wrong type') if kind == 's' else values[name]
    for name in parameters.get('omit', []):
        values.pop(name)
    mock.AddProperties(MAIN_IFACE, values)
