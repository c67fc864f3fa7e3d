#!/usr/bin/python3
"""AT-SPI side of the GUI driver (drive.sh calls it): finds the widgets of the running
program by accessible name and acts on them, reads them back, and times a step from
its action to what the window then shows.

  atspi_tool.py tree                      the accessible tree (showing widgets)
  atspi_tool.py ready                     wait until the program shows a window
  atspi_tool.py center SEL                "X Y": the screen centre (for a real click)
  atspi_tool.py focus  SEL                give it the keyboard focus
  atspi_tool.py press  SEL                invoke its "Press" action (no pointer)
  atspi_tool.py read   SEL                what it shows: Text, else Value, else name
  atspi_tool.py describe SEL              its description (a row's button: which row's it is)
  atspi_tool.py wait   SEL                wait until it shows; prints "START END HOW"
  atspi_tool.py gone   SEL                wait until nothing matches; prints "START END HOW"

SEL: an exact accessible name; "re:REGEX" searched in the name; "label:TEXT" for the
widget labelled TEXT (or TEXT:). A name that matches nothing falls back to the label.
Options: --role ROLE (e.g. "push button", "text", "combo box", "table cell")
  --index N (Nth match)  --timeout S ($GUI_TIMEOUT or 10)  --all (hidden ones too)
  --value REGEX (the match must also read REGEX)
  --watch REGEX (wait: the widget is found first, then watched until it reads REGEX)
  --changed (wait: the widget is found first, then watched until it, or one shown in its place,
  reads otherwise)
  --differs TEXT (the match must read otherwise than TEXT: for a widget hidden under a dialog
  while the action is done, read before it was opened)
  --focused (wait: the match must have the keyboard focus)
  --in REGEX (the match must lie inside a widget whose name REGEX searches: a row, a card, a dialog)
  --key KEYS / --type TEXT / --click SEL / --press SEL (wait/gone: done first, START is when it was
  sent; --on-role, --on-index and --on-in narrow --click and --press), so the step is timed from the user's action to what shows, in epoch ms; HOW is
  "event" when the program reported it, "poll" when a watched widget or a walk of the
  tree (every --walk-every s, default 2) found it). Gone is confirmed by a search of the tree:
  while a match is shown anew in place of the one watched (a list filled again), it is not gone.
Exit status 3 when nothing matched in time. With GUI_WALK_LOG set, each walk's time goes to
stderr (what a poll's figure may be late by).
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time
import warnings

warnings.simplefilter("ignore")
import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

NOT_FOUND = 3
SHOWING = Atspi.StateType.SHOWING


def now_ms():
    return int(time.time() * 1000)


def app_of(pid):
    desk = Atspi.get_desktop(0)
    found = []
    for i in range(desk.get_child_count()):
        app = desk.get_child_at_index(i)
        if app is None:
            continue
        try:
            app.clear_cache()
            if not pid or app.get_process_id() == pid:
                found.append(app)
        except GLib.Error:
            continue
    return found


def walk(acc, everything, depth=0):
    """Depth first; a hidden widget's children are hidden too, so they are skipped."""
    yield acc, depth
    try:
        n = acc.get_child_count()
    except GLib.Error:
        return
    for i in range(n):
        try:
            child = acc.get_child_at_index(i)
            if child is None:
                continue
            if not everything and not child.get_state_set().contains(SHOWING):
                continue
        except GLib.Error:
            continue
        yield from walk(child, everything, depth + 1)


def label_texts(acc):
    out = []
    try:
        for rel in acc.get_relation_set():
            if rel.get_relation_type() == Atspi.RelationType.LABELLED_BY:
                out += [rel.get_target(i).get_name() or "" for i in range(rel.get_n_targets())]
    except GLib.Error:
        pass
    return out


def read(acc):
    ifaces = acc.get_interfaces()
    if "Text" in ifaces:
        return Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))
    if "Value" in ifaces:
        v = Atspi.Value.get_current_value(acc)
        return str(int(v)) if float(v).is_integer() else str(v)
    return acc.get_name() or ""


def inside(acc, pattern):
    """Whether a widget that holds ACC has a name PATTERN searches."""
    parent = acc.get_parent()
    while parent is not None:
        if re.search(pattern, parent.get_name() or ""):
            return True
        if parent.get_role_name() == "application":
            return False
        parent = parent.get_parent()
    return False


def hit(acc, args, labels=True):
    """Whether ACC is what the selector (with --role, --value, --focused, --in) asks for."""
    sel = args.selector
    name = acc.get_name() or ""
    if sel.startswith("re:"):
        if not re.search(sel[3:], name):
            return False
    elif sel.startswith("label:") or name != sel:
        if not labels and not sel.startswith("label:"):
            return False
        want = sel[6:] if sel.startswith("label:") else sel
        if not any(t.strip() in (want, want + ":") for t in label_texts(acc)):
            return False
    if args.role and acc.get_role_name() != args.role:
        return False
    if args.value is not None and not re.search(args.value, read(acc)):
        return False
    if args.differs is not None and read(acc) == args.differs:
        return False
    if args.focused and not acc.get_state_set().contains(Atspi.StateType.FOCUSED):
        return False
    if args.inside is not None and not inside(acc, args.inside):
        return False
    return True


def matches(args):
    t0 = time.monotonic()
    try:
        return _matches(args)
    finally:
        if os.environ.get("GUI_WALK_LOG"):
            sys.stderr.write(f"walk {args.selector!r} {1000 * (time.monotonic() - t0):.0f} ms\n")


def _matches(args):
    plain = not args.selector.startswith(("re:", "label:"))
    by_name, by_label = [], []
    for app in app_of(args.pid):
        for acc, _ in walk(app, args.all):
            try:
                if args.role and acc.get_role_name() != args.role:
                    continue
                if plain and (acc.get_name() or "") != args.selector:
                    if hit(acc, args):
                        by_label.append(acc)
                elif hit(acc, args):
                    by_name.append(acc)
            except GLib.Error:
                continue  # gone while we looked
    return by_name or by_label


def locate(args, quiet=False):
    deadline = time.monotonic() + args.timeout
    while True:
        found = matches(args)
        if len(found) > args.index:
            return found[args.index]
        if time.monotonic() >= deadline:
            if not quiet:
                sys.stderr.write(f"atspi_tool: no match for {args.selector!r}"
                                 f"{' role ' + repr(args.role) if args.role else ''}"
                                 f"{' reading ' + repr(args.value) if args.value else ''}"
                                 f" within {args.timeout}s\n")
            sys.exit(NOT_FOUND)
        time.sleep(0.02)


# What the program reports when something appears or changes; a walk of the whole tree
# takes a second or more, so a wait listens and walks only now and then.
EVENTS = ("object:property-change:accessible-name", "object:property-change:accessible-value",
          "object:state-changed:showing", "object:state-changed:focused", "object:text-changed")


def watch(args, present, seen):
    """Listens, acts, then runs the event loop until present(event source or None) is true
    or the time is up; returns (action's time, ok, when in epoch ms, how: event or poll).
    present() may put the sight's time in seen["at"] when it confirms it later."""
    result = {}
    deadline = time.monotonic() + args.timeout

    def done(how):
        result.update(ok=True, at=seen.pop("at", None) or now_ms(), how=how)
        Atspi.event_quit()

    def on_event(event):
        # Events that come while the action's widget is looked for are older than the action.
        if result or not armed:
            return
        try:
            if event.type.startswith("object:state-changed") and not event.detail1:
                return
            event.source.clear_cache()  # its cached name may be the old one
            if present(event.source):
                done("event")
        except GLib.Error:
            pass

    # Without an action the sight may be there already: look at once.
    acted = args.key or args.type or args.click or args.press
    last_walk = [time.monotonic() if acted else 0.0]

    def on_tick():
        if result:
            return False
        try:
            if present(None, walk=time.monotonic() - last_walk[0] >= args.walk_every):
                done("poll")
                return False
        except GLib.Error:
            pass
        if time.monotonic() - last_walk[0] >= args.walk_every:
            last_walk[0] = time.monotonic()
        if time.monotonic() >= deadline:
            result.update(ok=False, at=now_ms(), how="timeout")
            Atspi.event_quit()
            return False
        return True

    # Listening before the action: what it shows at once is not missed.
    armed = []
    listener = Atspi.EventListener.new(on_event)
    for kind in EVENTS:
        listener.register(kind)
    started = act(args, lambda: armed.append(True))
    GLib.timeout_add(20, on_tick)
    if on_tick():
        Atspi.event_main()
    for kind in EVENTS:
        try:
            listener.deregister(kind)
        except GLib.Error:
            pass  # the registry is busy; the process ends anyway
    return started, result["ok"], result["at"], result["how"]


def timed_wait(args, gone):
    """wait / gone: the action, then what shows; prints START END HOW."""
    known = None
    known_box = None
    if args.changed is not None:
        # The widget is there before the action; it shows the step once it reads otherwise.
        known = locate(args)
        args.changed = read(known)
        known_box = box(known)
    elif args.watch or gone:
        # The widget is there before the action: watch it alone, which is cheap.
        found = matches(args) if gone else [locate(args)]
        known = found[0] if found else None
        if args.watch and not gone:
            args.value = args.watch

    def alive(acc):
        try:
            return acc.get_state_set().contains(SHOWING) and not acc.get_state_set().contains(
                Atspi.StateType.DEFUNCT)
        except GLib.Error:
            return False

    seen = {}

    def present(source, walk=False):
        nonlocal known
        if gone:
            if known is not None:
                known.clear_cache()
                if alive(known) and hit(known, args):
                    return False
            elif not walk:
                return False
            # The widget watched went (or a walk is due): a search tells whether a match is
            # still shown, such as the same row in a list filled anew; it is watched instead.
            seen["at"] = now_ms()
            found = matches(args)
            if found:
                known = found[0]
                seen.clear()
                return False
            return True
        if args.changed is not None:
            # A reading that differs and still reads as asked (not a page in between).
            def differs(acc):
                reading = read(acc)
                return reading != args.changed and (args.value is None or re.search(args.value, reading))
            known.clear_cache()
            if alive(known) and differs(known):
                return True
            # A widget made again in its place (a card rebuilt) tells when it shows.
            if source is not None and known_box and hit(source, args, labels=False) and differs(source):
                try:
                    if box(source) == known_box:
                        return True
                except GLib.Error:
                    pass
            return walk and any(differs(acc) for acc in matches(args))
        if known is not None:
            known.clear_cache()
            return hit(known, args)
        if source is not None:
            return hit(source, args, labels=False)
        return walk and len(matches(args)) > args.index

    if gone and known is None:
        started = act(args)
        ok, at, how = True, now_ms(), "absent"
    else:
        started, ok, at, how = watch(args, present, seen)
    print(started, at, how)
    if not ok:
        sys.stderr.write(f"atspi_tool: {args.selector!r} {'still there' if gone else 'not shown'}"
                         f" after {args.timeout}s\n")
        return NOT_FOUND
    return 0


def box(acc):
    if "Component" not in acc.get_interfaces():
        return None
    r = Atspi.Component.get_extents(acc, Atspi.CoordType.SCREEN)
    return r.x, r.y, r.width, r.height


def center(acc, selector):
    b = box(acc)
    if not b or b[2] <= 0 or b[3] <= 0:
        sys.stderr.write(f"atspi_tool: {selector!r} has no on-screen box ({b})\n")
        sys.exit(4)
    return b[0] + b[2] // 2, b[1] + b[3] // 2


def press(acc, selector):
    if "Action" in acc.get_interfaces():
        names = [Atspi.Action.get_action_name(acc, i) for i in range(Atspi.Action.get_n_actions(acc))]
        # A check box's press is its toggle.
        for name in ("Press", "Toggle"):
            if name in names:
                return Atspi.Action.do_action(acc, names.index(name))
    sys.stderr.write(f"atspi_tool: {selector!r} cannot be pressed\n")
    sys.exit(4)


def other(args, selector):
    """The search for the action's widget (--on-role, --on-index)."""
    return argparse.Namespace(**{**vars(args), "selector": selector, "role": args.on_role, "value": None,
                                 "differs": None, "focused": False, "index": args.on_index,
                                 "inside": args.on_in})


def act(args, arm=lambda: None):
    """The step's action; returns when it was sent (epoch ms). arm() is called just before."""
    if args.key:
        arm()
        started = now_ms()
        subprocess.run(["xdotool", "key", "--delay", "40", "--", *args.key.split()], check=True)
        return started
    if args.type:
        arm()
        started = now_ms()
        subprocess.run(["xdotool", "type", "--delay", os.environ.get("GUI_TYPE_DELAY", "12"), "--", args.type],
                       check=True)
        return started
    if args.click:
        x, y = center(locate(other(args, args.click)), args.click)
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
        time.sleep(0.05)
        arm()
        started = now_ms()
        subprocess.run(["xdotool", "click", "1"], check=True)
        return started
    if args.press:
        target = locate(other(args, args.press))
        arm()
        started = now_ms()
        press(target, args.press)
        return started
    arm()
    return now_ms()


def cmd_tree(args):
    for app in app_of(args.pid):
        for acc, depth in walk(app, args.all):
            try:
                st = acc.get_state_set()
                flags = [s for s in ("focused", "checked", "selected", "editable")
                         if st.contains(getattr(Atspi.StateType, s.upper()))]
                extra = []
                labels = label_texts(acc)
                if labels:
                    extra.append(f"label={labels}")
                if "Text" in acc.get_interfaces() or "Value" in acc.get_interfaces():
                    extra.append(f"text={read(acc)!r}")
                b = box(acc)
                print("  " * depth + f"[{acc.get_role_name()}] {acc.get_name()!r}"
                      + (" @%d,%d %dx%d" % b if b else "")
                      + (f" {{{','.join(flags)}}}" if flags else "")
                      + (" " + " ".join(extra) if extra else ""))
            except GLib.Error as e:
                print("  " * depth + f"<gone: {e.message}>")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("command", choices=["tree", "ready", "center", "focus", "press", "read", "describe", "wait",
                                       "gone"])
    p.add_argument("selector", nargs="?")
    p.add_argument("--role")
    p.add_argument("--index", type=int, default=0)
    p.add_argument("--timeout", type=float, default=float(os.environ.get("GUI_TIMEOUT", "10")))
    p.add_argument("--pid", type=int, default=int(os.environ.get("GUI_APP_PID", "0") or 0))
    p.add_argument("--all", action="store_true")
    p.add_argument("--value")
    p.add_argument("--focused", action="store_true")
    p.add_argument("--key")
    p.add_argument("--click")
    p.add_argument("--press")
    p.add_argument("--type")
    p.add_argument("--on-role")
    p.add_argument("--on-index", type=int, default=0)
    p.add_argument("--in", dest="inside")
    p.add_argument("--on-in")
    p.add_argument("--changed", action="store_const", const="", default=None)
    p.add_argument("--differs")
    p.add_argument("--watch")
    p.add_argument("--walk-every", type=float, default=2.0)
    args = p.parse_args()
    Atspi.set_timeout(5000, -1)

    if args.command == "tree":
        cmd_tree(args)
        return 0
    if args.command == "ready":
        deadline = time.monotonic() + args.timeout
        while time.monotonic() < deadline:
            try:
                for app in app_of(args.pid):
                    kids = [app.get_child_at_index(i) for i in range(app.get_child_count())]
                    if any(k is not None and k.get_state_set().contains(SHOWING) for k in kids):
                        return 0
            except GLib.Error:
                pass
            time.sleep(0.1)
        sys.stderr.write(f"atspi_tool: no window on AT-SPI within {args.timeout}s\n")
        return NOT_FOUND
    if not args.selector:
        p.error("a selector is needed")

    if args.command in ("wait", "gone"):
        # A program that stops answering must not hold the wait past its time: every call
        # to it may wait seconds.
        def overdue(*_):
            print(now_ms(), now_ms(), "timeout")
            sys.stderr.write(f"atspi_tool: {args.selector!r}: no answer within {args.timeout}s\n")
            os._exit(NOT_FOUND)
        signal.signal(signal.SIGALRM, overdue)
        signal.alarm(int(args.timeout) + 15)
        return timed_wait(args, args.command == "gone")

    acc = locate(args)
    if args.command == "center":
        print(*center(acc, args.selector))
    elif args.command == "focus":
        names = []
        if "Action" in acc.get_interfaces():
            names = [Atspi.Action.get_action_name(acc, i) for i in range(Atspi.Action.get_n_actions(acc))]
        if "SetFocus" in names:
            Atspi.Action.do_action(acc, names.index("SetFocus"))
        elif "Component" in acc.get_interfaces():
            Atspi.Component.grab_focus(acc)
        deadline = time.monotonic() + 2
        while not acc.get_state_set().contains(Atspi.StateType.FOCUSED):
            if time.monotonic() >= deadline:
                sys.stderr.write(f"atspi_tool: {args.selector!r} did not take the focus\n")
                return 5
            time.sleep(0.05)
            acc.clear_cache()
    elif args.command == "press":
        press(acc, args.selector)
    elif args.command == "read":
        sys.stdout.write(read(acc) + "\n")
    elif args.command == "describe":
        sys.stdout.write((acc.get_description() or "") + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
