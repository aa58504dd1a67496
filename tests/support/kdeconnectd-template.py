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

A test changes a device with the mock interface's UpdateProperties and
EmitSignal on its object, and pairs a new phone with PairDevice(s id, s name,
b reachable, b sms) on org.kde.kdeconnect.StandIn of /modules/kdeconnect, which
adds its objects and announces it with deviceAdded.
'''

import dbus

BUS_NAME = 'org.kde.kdeconnect'
MAIN_OBJ = '/modules/kdeconnect'
MAIN_IFACE = 'org.kde.kdeconnect.daemon'
SYSTEM_BUS = False

DEVICE_IFACE = 'org.kde.kdeconnect.device'
SMS_IFACE = 'org.kde.kdeconnect.device.sms'
# The test's own controls, beside the daemon's interfaces.
STAND_IN_IFACE = 'org.kde.kdeconnect.StandIn'


def add_device(mock, parameters, device):
    path = '%s/devices/%s' % (MAIN_OBJ, device['id'])
    plugins = ['kdeconnect_ping'] + (['kdeconnect_sms'] if device['sms'] else [])
    mock.AddObject(path, DEVICE_IFACE,
                   {'name': dbus.String(device['name']),
                    'isTrusted': dbus.Boolean(device['paired']),
                    'isReachable': dbus.Boolean(device['reachable'])},
                   [('hasPlugin', 's', 'b', 'ret = args[0] in %r' % (plugins,))])
    if not device['sms']:
        return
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


def load(mock, parameters):
    devices = list(parameters.get('devices', []))

    def listed(_self, only_reachable, only_paired):
        return [d['id'] for d in devices
                if (d['reachable'] or not only_reachable) and (d['paired'] or not only_paired)]

    def pair(_self, device_id, name, reachable, sms):
        device = {'id': str(device_id), 'name': str(name), 'paired': True,
                  'reachable': bool(reachable), 'sms': bool(sms)}
        add_device(mock, parameters, device)
        devices.append(device)
        mock.EmitSignal(MAIN_IFACE, 'deviceAdded', 's', [device['id']])

    mock.AddMethod(MAIN_IFACE, 'devices', 'bb', 'as', listed)
    mock.AddMethod(MAIN_IFACE, 'announcedName', '', 's', 'ret = "stand-in desktop"')
    mock.AddMethod(STAND_IN_IFACE, 'PairDevice', 'ssbb', '', pair)
    for device in devices:
        add_device(mock, parameters, device)
