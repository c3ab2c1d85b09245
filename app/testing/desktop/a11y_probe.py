#!/usr/bin/python3
"""Finds and uses the controls of one process over AT-SPI, for the interface's tests.

Usage: a11y_probe.py <pid> '<json list of steps>'
Each step is an object with "op" and a control selector ("role" and "name" or "nameContains"):
  find      -> {"ok": bool, "count": n}
  press     -> {"ok": bool}       (the control's press / click action, else its first one;
                                   "action": another action by name, e.g. "increase")
  setText   -> {"ok": bool}       ("text": the new contents of an editable text)
  text      -> {"ok": bool, "text": str}   (text contents, else the name)
  list      -> {"ok": true, "controls": [[role, name], ...]}  (optional "role" filter)
  describe  -> {"ok": bool, "name", "description", "text", "states": [...], "value": number or null,
                "subtree": [every text readable below the control: names, descriptions, texts]}
               what a screen reader can read of the control
  waitFor   -> {"ok": bool}       (polls up to "timeout_ms", default 5000)
  waitRead  -> {"ok": bool, "subtree": [...]}  (polls until the control's subtree, as describe
                                   gives it, holds "text"; up to "timeout_ms", default 5000)
Prints one JSON object: {"results": [...]}.
"""
import json
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def app_of(pid, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.1)
    return None


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        n = node.get_child_count()
    except Exception:
        return
    for i in range(n):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def role_name(node):
    try:
        return node.get_role_name() or "", node.get_name() or ""
    except Exception:
        return "", ""


def matches(node, step):
    role, name = role_name(node)
    if "role" in step and role != step["role"]:
        return False
    if "name" in step and name != step["name"]:
        return False
    if "nameContains" in step and step["nameContains"] not in name:
        return False
    return True


def find_all(app, step):
    return [n for n in walk(app) if matches(n, step)]


def text_of(node):
    try:
        t = node.get_text_iface()
        if t is not None and t.get_character_count() > 0:
            return t.get_text(0, t.get_character_count())
    except Exception:
        pass
    return role_name(node)[1]


def states_of(node):
    try:
        state_set = node.get_state_set()
        return sorted(Atspi.StateType(s).value_nick for s in state_set.get_states())
    except Exception:
        return []


def value_of(node):
    try:
        v = node.get_value_iface()
        return None if v is None else v.get_current_value()
    except Exception:
        return None


def describe(node):
    def texts(n):
        out = []
        try:
            for t in (n.get_name(), n.get_description()):
                if t:
                    out.append(t)
            t = n.get_text_iface()
            if t is not None and t.get_character_count() > 0:
                out.append(t.get_text(0, t.get_character_count()))
        except Exception:
            pass
        return out
    subtree = []
    for n in walk(node):
        subtree.extend(texts(n))
    text = ""
    try:
        t = node.get_text_iface()
        if t is not None:
            text = t.get_text(0, t.get_character_count())
    except Exception:
        pass
    return {"ok": True, "name": role_name(node)[1], "description": node.get_description() or "",
            "text": text, "states": states_of(node), "value": value_of(node), "subtree": subtree}


def run(app, step):
    op = step.get("op")
    if op == "list":
        return {"ok": True, "controls": [list(role_name(n)) for n in walk(app)
                                         if "role" not in step or role_name(n)[0] == step["role"]]}
    if op == "waitFor":
        end = time.time() + step.get("timeout_ms", 5000) / 1000.0
        while time.time() < end:
            if find_all(app, step):
                return {"ok": True}
            time.sleep(0.1)
        return {"ok": False}
    if op == "waitRead":
        end = time.time() + step.get("timeout_ms", 5000) / 1000.0
        subtree = []
        while time.time() < end:
            found = find_all(app, step)
            if found:
                subtree = describe(found[0])["subtree"]
                if step.get("text") in subtree:
                    return {"ok": True, "subtree": subtree}
            time.sleep(0.1)
        return {"ok": False, "subtree": subtree}
    found = find_all(app, step)
    if op == "find":
        return {"ok": bool(found), "count": len(found)}
    if not found:
        return {"ok": False, "error": "not found"}
    node = found[0]
    if op == "press":
        try:
            action = node.get_action_iface()
            if action is not None and action.get_n_actions() > 0:
                # The press (or click) action, wherever it is listed; else the first one.
                names = [(action.get_action_name(i) or "").lower() for i in range(action.get_n_actions())]
                if "action" in step:
                    if step["action"] not in names:
                        return {"ok": False, "error": "no action " + step["action"] + " in " + ", ".join(names)}
                    index = names.index(step["action"])
                else:
                    index = next((i for i, n in enumerate(names) if n in ("press", "click")), 0)
                return {"ok": bool(action.do_action(index))}
        except Exception as e:
            return {"ok": False, "error": str(e)}
        return {"ok": False, "error": "no action"}
    if op == "setText":
        try:
            editable = node.get_editable_text_iface()
            if editable is not None and editable.set_text_contents(step.get("text", "")):
                return {"ok": True}
            # No editable text over the bus: focus the field and type into it.
            component = node.get_component_iface()
            if component is None or not component.grab_focus():
                return {"ok": False, "error": "cannot focus"}
            time.sleep(0.1)
            # Select what the field holds, so that the typed text replaces it.
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=False)
            time.sleep(0.05)
            # Paste the text: typing characters that have no key remaps a spare key for each,
            # which races with the application reading the new key map.
            text = step.get("text", "")
            if text:
                subprocess.run(["xclip", "-selection", "clipboard"], input=text.encode("utf-8"), check=False)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+v"], check=False)
            else:
                subprocess.run(["xdotool", "key", "--clearmodifiers", "BackSpace"], check=False)
            ok = True
            return {"ok": bool(ok)}
        except Exception as e:
            return {"ok": False, "error": str(e)}
    if op == "text":
        return {"ok": True, "text": text_of(node)}
    if op == "describe":
        try:
            return describe(node)
        except Exception as e:
            return {"ok": False, "error": str(e)}
    return {"ok": False, "error": "unknown op"}


def main():
    pid = int(sys.argv[1])
    steps = json.loads(sys.argv[2])
    app = app_of(pid)
    if app is None:
        print(json.dumps({"results": [], "error": "application not on the accessibility bus"}))
        return
    results = [run(app, s) for s in steps]
    print(json.dumps({"results": results}, ensure_ascii=False))


if __name__ == "__main__":
    main()
