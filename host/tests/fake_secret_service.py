#!/usr/bin/env python3
"""A small Secret Service for tests, on the session bus it is started on.

  --locked          the one collection is locked; unlocking it needs a prompt
  --item B64        the collection holds the session key item with this secret
  --other-item B64  a second collection, listed first, holds the item too, with this secret
  --no-collection   no keyring at all: storing must first create one (with a prompt)
  --prompt MODE     what prompts do: dismiss (default), never (stay open), accept
  --silent          own the name but never answer a Secret Service call

A control interface (io.brushwell.test.FakeSecrets at /io/brushwell/test) reports what
happened, can make the service fall silent, change what prompts do, and change the default
collection's secret as another program would.
"""
import argparse
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.secrets'
SERVICE_PATH = '/org/freedesktop/secrets'
ALIAS_PATH = SERVICE_PATH + '/aliases/default'
SERVICE_IFACE = 'org.freedesktop.Secret.Service'
COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
ITEM_IFACE = 'org.freedesktop.Secret.Item'
PROMPT_IFACE = 'org.freedesktop.Secret.Prompt'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
CONTROL_IFACE = 'io.brushwell.test.FakeSecrets'


class NoSuchObject(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.Secret.Error.NoSuchObject'


class IsLocked(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.Secret.Error.IsLocked'


class NotSupported(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.DBus.Error.NotSupported'


class UnknownProperty(dbus.DBusException):
    _dbus_error_name = 'org.freedesktop.DBus.Error.InvalidArgs'


class State:
    def __init__(self, options):
        self.options = options
        self.silent = options.silent
        self.calls = 0
        self.prompts = 0
        self.counter = 0
        self.collections = []
        self.default = None
        self.sessions = 0
        self.missing_alias = None

    def next_id(self):
        self.counter += 1
        return self.counter


STATE = None


class PropertyObject(dbus.service.Object):
    interface = None

    def properties(self):
        return {}

    @dbus.service.method(PROPS_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        props = self.properties()
        if name not in props:
            raise UnknownProperty(name)
        return props[name]

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties(), signature='sv')

    @dbus.service.method(PROPS_IFACE, in_signature='ssv')
    def Set(self, interface, name, value):
        pass

    @dbus.service.signal(PROPS_IFACE, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Prompt(dbus.service.Object):
    def __init__(self, bus, on_accept, nothing):
        self.path = '%s/prompt/p%d' % (SERVICE_PATH, STATE.next_id())
        super().__init__(bus, self.path)
        self.on_accept = on_accept
        # What a dismissed prompt completes with: an empty result of the accepted type.
        self.nothing = nothing

    @dbus.service.method(PROMPT_IFACE, in_signature='s')
    def Prompt(self, window_id):
        STATE.prompts += 1
        mode = STATE.options.prompt
        if mode == 'never':
            return
        if mode == 'dismiss':
            GLib.idle_add(lambda: self.Completed(True, self.nothing) and False)
        else:
            result = self.on_accept()
            GLib.idle_add(lambda: self.Completed(False, result) and False)

    @dbus.service.method(PROMPT_IFACE)
    def Dismiss(self):
        GLib.idle_add(lambda: self.Completed(True, self.nothing) and False)

    @dbus.service.signal(PROMPT_IFACE, signature='bv')
    def Completed(self, dismissed, result):
        pass


class Item(PropertyObject):
    def __init__(self, bus, collection, attributes, label, secret):
        self.path = '%s/i%d' % (collection.path, STATE.next_id())
        super().__init__(bus, self.path)
        self.collection = collection
        self.attributes = dict(attributes)
        self.label = label
        self.secret = bytes(secret)

    def properties(self):
        now = dbus.UInt64(int(time.time()))
        return {
            'Locked': dbus.Boolean(self.collection.locked),
            'Attributes': dbus.Dictionary(self.attributes, signature='ss'),
            'Label': dbus.String(self.label),
            'Created': now,
            'Modified': now,
        }

    def secret_struct(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b''), dbus.ByteArray(self.secret),
                            dbus.String('text/plain')), signature='oayays')

    @dbus.service.method(ITEM_IFACE, in_signature='o', out_signature='(oayays)')
    def GetSecret(self, session):
        if self.collection.locked:
            raise IsLocked('the item is locked')
        return self.secret_struct(session)

    @dbus.service.method(ITEM_IFACE, in_signature='', out_signature='o')
    def Delete(self):
        self.collection.items.remove(self)
        self.remove_from_connection()
        return dbus.ObjectPath('/')


class Collection(PropertyObject):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, bus, name, locked):
        self.path = '%s/collection/%s' % (SERVICE_PATH, name)
        super().__init__(bus, self.path)
        self.bus = bus
        self.name = name
        self.locked = locked
        self.items = []

    def properties(self):
        now = dbus.UInt64(int(time.time()))
        return {
            'Items': dbus.Array([dbus.ObjectPath(i.path) for i in self.items], signature='o'),
            'Label': dbus.String(self.name),
            'Locked': dbus.Boolean(self.locked),
            'Created': now,
            'Modified': now,
        }

    def matching(self, attributes):
        return [i for i in self.items if all(i.attributes.get(k) == v for k, v in attributes.items())]

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{sv}(oayays)b', out_signature='oo')
    def CreateItem(self, properties, secret, replace):
        if self.locked:
            raise IsLocked('the collection is locked')
        attributes = properties.get(ITEM_IFACE + '.Attributes', {})
        label = properties.get(ITEM_IFACE + '.Label', '')
        if replace:
            for old in self.matching(attributes):
                self.items.remove(old)
                old.remove_from_connection()
        item = Item(self.bus, self, attributes, label, secret[2])
        self.items.append(item)
        return dbus.ObjectPath(item.path), dbus.ObjectPath('/')

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{ss}', out_signature='ao')
    def SearchItems(self, attributes):
        return dbus.Array([dbus.ObjectPath(i.path) for i in self.matching(attributes)], signature='o')

    @dbus.service.method(COLLECTION_IFACE, in_signature='', out_signature='o')
    def Delete(self):
        return dbus.ObjectPath('/')


class Service(PropertyObject):
    def __init__(self, bus):
        super().__init__(bus, SERVICE_PATH)
        self.bus = bus

    def properties(self):
        return {'Collections': dbus.Array([dbus.ObjectPath(c.path) for c in STATE.collections], signature='o')}

    def default(self):
        return STATE.default

    def find(self, path):
        for collection in STATE.collections:
            if path == collection.path or (path == ALIAS_PATH and collection is STATE.default):
                return collection
            for item in collection.items:
                if item.path == path:
                    return item
        return None

    @dbus.service.method(SERVICE_IFACE, in_signature='sv', out_signature='vo')
    def OpenSession(self, algorithm, data):
        if algorithm != 'plain':
            raise NotSupported('only plain sessions')
        STATE.sessions += 1
        return dbus.String('', variant_level=1), dbus.ObjectPath('%s/session/s%d' % (SERVICE_PATH, STATE.sessions))

    @dbus.service.method(SERVICE_IFACE, in_signature='a{sv}s', out_signature='oo')
    def CreateCollection(self, properties, alias):
        def create():
            if STATE.missing_alias is not None:
                STATE.missing_alias.remove_from_connection()
                STATE.missing_alias = None
            collection = Collection(self.bus, 'login', False)
            collection.add_to_connection(self.bus, ALIAS_PATH)
            STATE.collections.append(collection)
            STATE.default = collection
            return dbus.ObjectPath(collection.path, variant_level=1)
        prompt = Prompt(self.bus, create, dbus.ObjectPath('/', variant_level=1))
        return dbus.ObjectPath('/'), dbus.ObjectPath(prompt.path)

    @dbus.service.method(SERVICE_IFACE, in_signature='a{ss}', out_signature='aoao')
    def SearchItems(self, attributes):
        unlocked, locked = [], []
        for collection in STATE.collections:
            for item in collection.matching(attributes):
                (locked if collection.locked else unlocked).append(dbus.ObjectPath(item.path))
        return dbus.Array(unlocked, signature='o'), dbus.Array(locked, signature='o')

    @dbus.service.method(SERVICE_IFACE, in_signature='ao', out_signature='aoo')
    def Unlock(self, objects):
        targets = [self.find(path) for path in objects]
        collections = set()
        for target in targets:
            if isinstance(target, Item):
                collections.add(target.collection)
            elif isinstance(target, Collection):
                collections.add(target)
        if not any(c.locked for c in collections):
            return dbus.Array(objects, signature='o'), dbus.ObjectPath('/')

        def unlock():
            for collection in collections:
                collection.locked = False
            return dbus.Array(objects, signature='o', variant_level=1)
        prompt = Prompt(self.bus, unlock, dbus.Array([], signature='o', variant_level=1))
        return dbus.Array([], signature='o'), dbus.ObjectPath(prompt.path)

    @dbus.service.method(SERVICE_IFACE, in_signature='ao', out_signature='aoo')
    def Lock(self, objects):
        return dbus.Array([], signature='o'), dbus.ObjectPath('/')

    @dbus.service.method(SERVICE_IFACE, in_signature='aoo', out_signature='a{o(oayays)}')
    def GetSecrets(self, items, session):
        answer = {}
        for path in items:
            item = self.find(path)
            if isinstance(item, Item) and not item.collection.locked:
                answer[dbus.ObjectPath(path)] = item.secret_struct(session)
        return dbus.Dictionary(answer, signature='o(oayays)')

    @dbus.service.method(SERVICE_IFACE, in_signature='s', out_signature='o')
    def ReadAlias(self, name):
        collection = self.default() if name == 'default' else None
        return dbus.ObjectPath(collection.path if collection else '/')

    @dbus.service.method(SERVICE_IFACE, in_signature='so')
    def SetAlias(self, name, collection):
        pass


class MissingAlias(dbus.service.Object):
    """Answers for the default alias while no keyring exists, as a real keyring does."""

    @dbus.service.method(COLLECTION_IFACE, in_signature='a{sv}(oayays)b', out_signature='oo')
    def CreateItem(self, properties, secret, replace):
        raise NoSuchObject('no default collection')

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        raise NoSuchObject('no default collection')


class Control(dbus.service.Object):
    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='u')
    def Calls(self):
        return STATE.calls

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='u')
    def Prompts(self):
        return STATE.prompts

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='as')
    def Secrets(self):
        return dbus.Array([bytes(i.secret).decode() for c in STATE.collections for i in c.items], signature='s')

    @dbus.service.method(CONTROL_IFACE, in_signature='b', out_signature='')
    def SetSilent(self, silent):
        STATE.silent = bool(silent)

    @dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
    def SetPrompt(self, mode):
        STATE.options.prompt = str(mode)

    @dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
    def SetSecret(self, secret):
        for item in STATE.default.items:
            item.secret = str(secret).encode()


def count_and_maybe_swallow(bus, message):
    """Counts the calls made to the Secret Service and, when silent, never answers them."""
    if not isinstance(message, dbus.lowlevel.MethodCallMessage):
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    if message.get_interface() == CONTROL_IFACE:
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    if message.get_interface() in ('org.freedesktop.DBus.Peer', 'org.freedesktop.DBus.Introspectable'):
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    STATE.calls += 1
    if STATE.silent:
        return dbus.lowlevel.HANDLER_RESULT_HANDLED
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument('--locked', action='store_true')
    parser.add_argument('--item')
    parser.add_argument('--other-item')
    parser.add_argument('--no-collection', action='store_true')
    parser.add_argument('--prompt', choices=['dismiss', 'never', 'accept'], default='dismiss')
    parser.add_argument('--silent', action='store_true')
    parser.add_argument('--application', default='io.brushwell.fake-keyring-test')
    options = parser.parse_args()
    STATE = State(options)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    bus.add_message_filter(count_and_maybe_swallow)
    Service(bus)
    Control(bus, '/io/brushwell/test')
    if options.no_collection:
        STATE.missing_alias = MissingAlias(bus, ALIAS_PATH)
    else:
        collection = Collection(bus, 'login', options.locked)
        collection.add_to_connection(bus, ALIAS_PATH)
        STATE.collections.append(collection)
        STATE.default = collection
        attributes = {'application': options.application, 'xdg:schema': 'io.brushwell.SessionKey'}
        if options.item is not None:
            collection.items.append(Item(bus, collection, attributes, 'Brushwell session key',
                                         options.item.encode()))
        if options.other_item is not None:
            other = Collection(bus, 'session', False)
            other.items.append(Item(bus, other, attributes, 'Brushwell session key', options.other_item.encode()))
            STATE.collections.insert(0, other)
    # Claimed last, so whoever waits for the name finds every object in place.
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)  # released when collected
    GLib.MainLoop().run()
    del name


if __name__ == '__main__':
    sys.exit(main())
