'''python-dbusmock template for KDE Connect's daemon (kdeconnectd 22.12)

Serves the daemon's device list on /modules/kdeconnect and, for each device
of the parameter "devices" (a list of objects with "id", "name", "paired",
"reachable" and "sms"), its object with the properties name, isTrusted and
isReachable and the method hasPlugin, and, when "sms" is true, its SMS
plugin's object with sendSms(av addresses, s textMessage, av attachmentUrls,
x subID). Every sendSms call is appended as one JSON line
{"device", "addresses", "textMessage", "attachmentUrls", "subID"} to the file
named by the parameter "calls"; an address that is not a structure of one
text is written as null. With "refuse" true, sendSms answers an error instead;
with "vanish" true, the daemon ends after writing the call, without answering.
'''

import json

import dbus

BUS_NAME = 'org.kde.kdeconnect'
MAIN_OBJ = '/modules/kdeconnect'
MAIN_IFACE = 'org.kde.kdeconnect.daemon'
SYSTEM_BUS = False

DEVICE_IFACE = 'org.kde.kdeconnect.device'
SMS_IFACE = 'org.kde.kdeconnect.device.sms'


def load(mock, parameters):
    devices = parameters.get('devices', [])
    table = [(d['id'], bool(d['reachable']), bool(d['paired'])) for d in devices]
    # A loop, not a comprehension: the method's code runs in exec(), whose
    # locals (args) a comprehension's own scope cannot see.
    mock.AddMethod(MAIN_IFACE, 'devices', 'bb', 'as',
                   'ret = []\n'
                   'for d, r, p in %r:\n'
                   '    if (r or not args[0]) and (p or not args[1]):\n'
                   '        ret.append(d)\n' % (table,))
    mock.AddMethod(MAIN_IFACE, 'announcedName', '', 's', 'ret = "stand-in desktop"')

    for device in devices:
        path = '%s/devices/%s' % (MAIN_OBJ, device['id'])
        plugins = ['kdeconnect_ping'] + (['kdeconnect_sms'] if device['sms'] else [])
        mock.AddObject(path, DEVICE_IFACE,
                       {'name': dbus.String(device['name']),
                        'isTrusted': dbus.Boolean(device['paired']),
                        'isReachable': dbus.Boolean(device['reachable'])},
                       [('hasPlugin', 's', 'b', 'ret = args[0] in %r' % (plugins,))])
        if not device['sms']:
            continue
        if parameters.get('refuse', False):
            code = 'raise dbus.exceptions.DBusException("refused", name="org.kde.kdeconnect.Error")'
        else:
            code = ('import json\n'
                    'addresses = [str(a[0]) if isinstance(a, dbus.Struct) and len(a) == 1 else None for a in args[0]]\n'
                    'with open(%r, "a") as calls:\n'
                    '    calls.write(json.dumps({"device": %r, "addresses": addresses, "textMessage": str(args[1]),'
                    ' "attachmentUrls": [str(u) for u in args[2]], "subID": int(args[3])}) + "\\n")\n'
                    % (parameters['calls'], device['id']))
            if parameters.get('vanish', False):
                code += 'import os\nos._exit(0)\n'
        mock.AddObject(path + '/sms', SMS_IFACE, {}, [('sendSms', 'avsavx', '', code)])
