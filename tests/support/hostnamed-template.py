'''python-dbusmock template for systemd-hostnamed's pretty host name

Serves the property PrettyHostname of org.freedesktop.hostname1 with the value
of the parameter "PrettyHostname" (empty when not given), as the service does
for a computer with and without a pretty name.
'''

BUS_NAME = 'org.freedesktop.hostname1'
MAIN_OBJ = '/org/freedesktop/hostname1'
MAIN_IFACE = 'org.freedesktop.hostname1'
SYSTEM_BUS = True


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'PrettyHostname': parameters.get('PrettyHostname', '')})
