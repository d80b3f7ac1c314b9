#!/usr/bin/python3
# Talks to the fake notification service (python3-dbusmock's notification_daemon template)
# on the session bus: `calls` prints what it was asked to show, as JSON; `invoke ID ACTION`
# sends ActionInvoked as the desktop does when the user clicks a notification.
import json
import sys

import dbus

bus = dbus.SessionBus()
mock = dbus.Interface(bus.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications'),
                      'org.freedesktop.DBus.Mock')

if sys.argv[1] == 'calls':
    shown = []
    for _time, method, args in mock.GetCalls():
        if method != 'Notify':
            continue
        app_name, replaces, icon, summary, body, actions, hints, _timeout = args
        shown.append({
            'hints': {str(k): str(v) for k, v in hints.items()},
            'appName': str(app_name),
            'replaces': int(replaces),
            'icon': str(icon),
            'summary': str(summary),
            'body': str(body),
            'actions': [str(action) for action in actions],
            'desktopEntry': str(hints.get('desktop-entry', '')),
        })
    print(json.dumps(shown, ensure_ascii=False))
elif sys.argv[1] == 'invoke':
    mock.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                    [dbus.UInt32(int(sys.argv[2])), sys.argv[3]])
else:
    sys.exit(f'unknown request {sys.argv[1]}')
