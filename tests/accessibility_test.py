#!/usr/bin/python3
"""What a screen reader reads of the program, through the accessibility bus (AT-SPI) as Orca reads it.

    accessibility_test.py DRIVER

Run by accessibility_test.sh, on an X server and a session bus of its own. DRIVER shows the windows of one run
(see AccessibilityDriver.cpp); this script reads their tree, listens to the events a screen reader hears, and
answers the message box through the bus as a person with a screen reader would.
"""
import os
import subprocess
import sys

os.environ["QT_QPA_PLATFORM"] = "xcb"
os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"  # no desktop here to say that a screen reader runs

import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

KEY = "35261211222333000181550010000001241876543211"
STEP_SECONDS = 20


class Failed(Exception):
    pass


def tree(node):
    """(role, name, description) of the node and of everything under it, in order."""
    found = [(node.getRoleName(), node.name, node.description)]
    for child in node:
        if child is not None:
            found += tree(child)
    return found


def find(node, role, name=None):
    for child in node:
        if child is None:
            continue
        if child.getRoleName() == role and (name is None or child.name == name):
            return child
        inner = find(child, role, name)
        if inner is not None:
            return inner
    return None


def press(node, role, name):
    button = find(node, role, name)
    if button is None:
        raise Failed(f"no {role} {name!r} to press")
    button.queryAction().doAction(0)


class Reader:
    """Heard events and the steps that wait for them, on GLib's main loop."""

    def __init__(self):
        self.heard = []
        self.failure = None
        self.steps = iter(self.script())
        # Listening before the program starts: its first window appears at once.
        pyatspi.Registry.registerEventListener(self.on_event, "object:state-changed:showing",
                                               "object:property-change:accessible-description", "window:activate")
        self.driver = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, text=True)

    def on_event(self, event):
        try:
            source = event.source
            self.heard.append((event.type, source.getRoleName(), source.name, source.description, event.detail1))
        except Exception:  # the source may be gone by now
            pass

    def send(self, line):
        self.driver.stdin.write(line + "\n")
        self.driver.stdin.flush()

    def application(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == os.path.basename(sys.argv[1]):
                return app
        return None

    def script(self):
        """Yields a condition for each step: the next step starts when it holds."""
        yield lambda: self.application() is not None
        app = self.application()
        main = find(app, "filler", "Baixar Arquivo XML")
        if main is None:
            raise Failed("no main window named Baixar Arquivo XML")
        expected = [("label", "CNPJ"), ("text", "CNPJ"), ("label", "Chave"), ("text", "Chave"),
                    ("label", "Caminho pasta para salvar arquivo XML"),
                    ("text", "Caminho pasta para salvar arquivo XML"), ("push button", "Executar"),
                    ("push button", "Sair")]
        read = [(role, name) for role, name, _ in tree(main)]
        for control in expected:
            if control not in read:
                raise Failed(f"main window: no {control} in {read}")

        # The run, begun at start: its wait window is announced as an alert with its message, and read with the
        # logo.
        yield lambda: self.was_heard("object:state-changed:showing", "alert", "Aguarde...",
                                     f"Consultado Chave: {KEY}")
        wait = find(app, "alert", "Aguarde...")
        read = tree(wait)
        for control in [("label", "Aguarde...", ""),
                        ("image", "Logotipo", "Uma folha de documento com uma seta para baixo")]:
            if control not in read:
                raise Failed(f"wait window: no {control} in {read}")
        if not any(role == "label" and name.split() == ["Consultado", "Chave:", KEY] for role, name, _ in read):
            raise Failed(f"wait window: no label with the key in {read}")
        # Its message changes, as a list's does for each document: announced again.
        self.send("say Consultado Chave: 1 de 2")
        yield lambda: self.was_heard("object:property-change:accessible-description", "alert", "Aguarde...",
                                     "Consultado Chave: 1 de 2")

        # The document is missing after the query's success: a message box, read as an alert with its text and
        # made the active window; OK pressed through the bus ends the program.
        self.send("release")
        not_found = "Arquivo não localizado no servidor da Corvanta"
        yield lambda: find(app, "label", not_found) is not None and self.was_heard("window:activate", "alert")
        box = next(child for child in app if child is not None and find(child, "label", not_found) is not None)
        if box.getRoleName() != "alert":
            raise Failed(f"the message box is a {box.getRoleName()}, not an alert")
        press(box, "push button", "OK")
        yield lambda: self.driver.poll() is not None
        if self.driver.returncode != 0:
            raise Failed(f"the driver ended with status {self.driver.returncode}")

    def was_heard(self, kind, role, name=None, description=None):
        return any(e[0] == kind and e[1] == role and (name is None or e[2] == name) and
                   (description is None or e[3] == description) and (kind != "object:state-changed:showing" or e[4])
                   for e in self.heard)

    def run(self):
        condition = [None]
        waited = [0.0]
        step = [0]

        def tick():
            try:
                if condition[0] is None or condition[0]():
                    condition[0] = next(self.steps)
                    waited[0] = 0.0
                    step[0] += 1
                    return True
                waited[0] += 0.05
                if waited[0] > STEP_SECONDS:
                    raise Failed(f"step {step[0]} waited in vain; heard: {self.heard[-20:]!r}")
                return True
            except StopIteration:
                pyatspi.Registry.stop()
            except Exception as error:  # any failure ends the loop and the test
                self.failure = error
                pyatspi.Registry.stop()
            return False

        GLib.timeout_add(50, tick)
        pyatspi.Registry.start()


def main():
    reader = Reader()
    try:
        reader.run()
    finally:
        if reader.driver.poll() is None:
            reader.driver.kill()
        reader.driver.wait()
    if reader.failure is not None:
        print(f"accessibility_test: {reader.failure}", file=sys.stderr)
        return 1
    print("accessibility_test: every window read, its events heard")
    return 0


if __name__ == "__main__":
    sys.exit(main())
