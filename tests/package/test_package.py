#!/usr/bin/python3
"""Checks of the Debian package, unpacked into a temporary root.

    test_package.py --deb vantor_X_arch.deb --root <unpacked> --out <dir> --source <tree>

What dpkg-deb -x gave is checked as a user's machine would see it: the
documentation files (changelog, copyright, manual pages) read as Debian's
tools read them, the icons are the sizes their folders say, the tool server
answers, and the application opens its window on a virtual display (Xvfb,
with a compositor and a session bus) without contacting any host: strace
records every connect() of the application and its web view's helper
processes, and one to an internet address (a name lookup included) fails.

Run with Debian's own python3 (/usr/bin/python3): the copyright file is
parsed by python3-debian.
"""

import argparse
import gzip
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

FAILURES = []


def check(name, ok, detail=""):
    print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail), flush=True)
    if not ok:
        FAILURES.append(name)
    return ok


def poll(predicate, timeout, interval=0.1):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(interval)


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], check=True, capture_output=True,
                          text=True).stdout.strip()


# --- documentation ------------------------------------------------------------

def check_docs(deb, root):
    version = deb_field(deb, "Version")
    doc = os.path.join(root, "usr/share/doc/vantor")

    with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
        first = f.readline()
    check("changelog: newest entry is the package version",
          first.startswith("vantor (%s) " % version), first.strip())
    out = subprocess.run(["dpkg-parsechangelog", "-l", "-", "-S", "Version"],
                         input=gzip.open(os.path.join(doc, "changelog.gz")).read(),
                         capture_output=True)
    check("changelog: dpkg-parsechangelog reads it", out.returncode == 0
          and out.stdout.decode().strip() == version, out.stderr.decode().strip())

    from debian.copyright import Copyright
    try:
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            c = Copyright(f, strict=True)
    except Exception as e:  # the parser raises several kinds
        check("copyright: machine-readable format 1.0", False, str(e))
        return
    check("copyright: machine-readable format 1.0",
          c.header.format == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          str(c.header.format))
    paragraphs = list(c.all_files_paragraphs())
    missing = [p.files for p in paragraphs
               if not p.copyright or not p.license or not p.license.synopsis or not p.license.text.strip()]
    check("copyright: every paragraph has a holder, a licence name and its text", not missing,
          repr(missing))
    listed = {f.split("/*")[0][len("ui/node_modules/"):] for p in paragraphs for f in p.files
              if f.startswith("ui/node_modules/")}
    # What the page cannot run without, and the CSS base that Tailwind inlines.
    for name in ("react", "react-dom", "scheduler", "zustand", "tailwindcss"):
        check("copyright: lists the page's package " + name, name in listed, ", ".join(sorted(listed)))
    stray = sorted(n for n in listed if n in ("vite", "typescript", "vitest", "rolldown", "jsdom"))
    check("copyright: lists no build tool", not stray, ", ".join(stray))

    for page in ("vantor", "vantor-mcp"):
        path = os.path.join(root, "usr/share/man/man1/%s.1.gz" % page)
        out = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path],
                             capture_output=True, text=True, env=dict(os.environ, MANROFFSEQ="", LC_ALL="C.UTF-8"))
        check("man page %s: groff reads it without a warning" % page,
              out.returncode == 0 and not out.stderr.strip(), out.stderr.strip())
        whatis = subprocess.run(["lexgrog", path], capture_output=True, text=True)
        check("man page %s: has a NAME line for whatis" % page,
              whatis.returncode == 0 and (page + " - ") in whatis.stdout, whatis.stdout.strip())


def desktop_entry(root):
    """The keys of the installed menu entry (the first of each)."""
    entry = {}
    with open(os.path.join(root, "usr/share/applications/vantor.desktop"), encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry.setdefault(key, value)
    return entry


def check_desktop_entry(root):
    """The menu entry starts the installed program and names an installed icon."""
    entry = desktop_entry(root)
    program = entry.get("Exec", "").split()[0] if entry.get("Exec") else ""
    check("desktop entry: Exec names an installed program", bool(program) and os.access(
        os.path.join(root, "usr/bin", program), os.X_OK), entry.get("Exec", ""))
    icon = entry.get("Icon", "")
    check("desktop entry: Icon is in the hicolor theme",
          os.path.isfile(os.path.join(root, "usr/share/icons/hicolor/scalable/apps", icon + ".svg"))
          and os.path.isfile(os.path.join(root, "usr/share/icons/hicolor/48x48/apps", icon + ".png")), icon)


def check_metainfo(deb, root, source):
    """The software-centre entry describes what the package installs: its
    menu entry, its two programs, its version, and screenshots that are the
    ones in docs/ at the size they are."""
    path = os.path.join(root, "usr/share/metainfo/app.vantor.desktop.metainfo.xml")
    if not check("metainfo: installed in /usr/share/metainfo", os.path.isfile(path)):
        return
    component = ET.parse(path).getroot()
    entry = desktop_entry(root)
    launchable = component.findtext("launchable[@type='desktop-id']", "")
    check("metainfo: launches the installed menu entry", launchable == "vantor.desktop"
          and os.path.isfile(os.path.join(root, "usr/share/applications", launchable)), launchable)
    check("metainfo: name and summary are the menu entry's",
          (component.findtext("name"), component.findtext("summary")) == (entry.get("Name"), entry.get("Comment")),
          "%r / %r" % (component.findtext("name"), component.findtext("summary")))
    binaries = sorted(b.text for b in component.findall("provides/binary"))
    check("metainfo: provides both installed programs", binaries == ["vantor", "vantor-mcp"] and all(
        os.access(os.path.join(root, "usr/bin", b), os.X_OK) for b in binaries), repr(binaries))
    release = component.find("releases/release")
    check("metainfo: the newest release is the package version",
          release is not None and release.get("version") == deb_field(deb, "Version"),
          "" if release is None else release.get("version"))
    images = component.findall("screenshots/screenshot/image")
    check("metainfo: has screenshots", bool(images))
    for image in images:
        name = image.text.rsplit("/", 1)[-1]
        shot = os.path.join(source, "docs", name)
        size = subprocess.run(["identify", "-format", "%wx%h", shot], capture_output=True,
                              text=True).stdout.strip() if os.path.isfile(shot) else "missing"
        check("metainfo: screenshot %s is docs/%s at its size" % (image.text, name),
              image.text.startswith("https://") and size == "%sx%s" % (image.get("width"), image.get("height")),
              "docs/%s: %s" % (name, size))


def check_licence_tool(root, source):
    """The copyright file is made again, byte for byte, from the same lock
    file and page; a page build that is not the one of these sources is
    refused rather than described wrongly."""
    tool = os.path.join(source, "packaging/page-licenses.mjs")
    ui = os.path.join(source, "ui")
    with tempfile.TemporaryDirectory() as tmp:
        again = os.path.join(tmp, "copyright")
        run = subprocess.run(["node", tool, "--ui", ui, "--dist", os.path.join(ui, "dist"), "--template",
                              os.path.join(source, "packaging/copyright.in"), "--out", again],
                             capture_output=True, text=True, timeout=120)
        same = run.returncode == 0 and open(again, "rb").read() == open(
            os.path.join(root, "usr/share/doc/vantor/copyright"), "rb").read()
        check("copyright: made again from the lock file, it is the same file", same, run.stderr.strip())

        other = os.path.join(tmp, "dist")
        shutil.copytree(os.path.join(ui, "dist"), other)
        script = sorted(f for f in os.listdir(os.path.join(other, "assets")) if f.endswith(".js"))[0]
        with open(os.path.join(other, "assets", script), "a") as f:
            f.write("\n/* changed after the build */\n")
        run = subprocess.run(["node", tool, "--ui", ui, "--dist", other, "--template",
                              os.path.join(source, "packaging/copyright.in"), "--out", again + ".2"],
                             capture_output=True, text=True, timeout=120)
        check("copyright: a page that is not the build of these sources is refused",
              run.returncode != 0 and "is not the build of" in run.stderr and not os.path.exists(again + ".2"),
              "status %d: %s" % (run.returncode, run.stderr.strip()))


# --- icons --------------------------------------------------------------------

def check_icons(root):
    base = os.path.join(root, "usr/share/icons/hicolor")
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        path = os.path.join(base, "%dx%d/apps/vantor.png" % (size, size))
        if not check("icon %d px present" % size, os.path.isfile(path)):
            continue
        got = subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True,
                             text=True).stdout.strip()
        check("icon %d px is %dx%d" % (size, size, size), got == "%dx%d" % (size, size), got)
    svg = os.path.join(base, "scalable/apps/vantor.svg")
    if not check("scalable icon present", os.path.isfile(svg)):
        return
    # The SVG is drawn from the same shapes as the PNGs: rendered, it must
    # look like them (anti-aliasing differs a little at the edges).
    with tempfile.TemporaryDirectory() as tmp:
        for size in (32, 128):
            png = os.path.join(tmp, "svg%d.png" % size)
            subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg, "-o", png], check=True)
            ref = os.path.join(base, "%dx%d/apps/vantor.png" % (size, size))
            out = subprocess.run(["compare", "-metric", "RMSE", png, ref, "null:"], capture_output=True,
                                 text=True)
            m = re.search(r"\(([0-9.e-]+)\)", out.stderr)
            rmse = float(m.group(1)) if m else 1.0
            check("scalable icon rendered at %d px matches the PNG (RMSE %.4f)" % (size, rmse), rmse < 0.03,
                  out.stderr.strip())


# --- the tool server ----------------------------------------------------------

def check_mcp(deb, root, home):
    exe = os.path.join(root, "usr/bin/vantor-mcp")
    lines = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {},
                    "clientInfo": {"name": "package-test", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
    ]
    out = subprocess.run([exe], input="".join(json.dumps(l) + "\n" for l in lines), capture_output=True,
                         text=True, timeout=30, env={"HOME": home, "PATH": "/usr/bin:/bin"})
    check("vantor-mcp: ends with status 0 at the end of its input", out.returncode == 0, str(out.returncode))
    answers = {}
    for line in out.stdout.splitlines():
        try:
            msg = json.loads(line)
        except ValueError:
            check("vantor-mcp: answers with JSON lines", False, line[:200])
            return
        answers[msg.get("id")] = msg
    init = answers.get(1, {}).get("result", {})
    check("vantor-mcp: answers initialize as vantor " + deb_field(deb, "Version"),
          init.get("serverInfo", {}).get("name") == "vantor"
          and init.get("serverInfo", {}).get("version") == deb_field(deb, "Version")
          and "tools" in init.get("capabilities", {}), json.dumps(answers.get(1))[:300])
    tools = sorted(t.get("name") for t in answers.get(2, {}).get("result", {}).get("tools", []))
    check("vantor-mcp: offers the five tools", tools == sorted(
        ["add_task", "complete_task", "get_active_task", "list_tasks", "update_task"]), repr(tools))


# --- linked libraries ---------------------------------------------------------

# The self-updater's libraries (and the Debian packages that ship them): the
# package is built without self-update, so nothing in it may need them.
UPDATER_LIBRARIES = ("libcurl", "libarchive", "libsodium")


def check_linked_libraries(deb, root):
    for name in ("vantor", "vantor-mcp"):
        dynamic = subprocess.run(["readelf", "-d", os.path.join(root, "usr/bin", name)], check=True,
                                 capture_output=True, text=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        check(name + ": needs none of the self-updater's libraries", bool(needed) and not any(
            n.startswith(UPDATER_LIBRARIES) for n in needed), ", ".join(needed))
    depends = [d.strip() for d in re.split(r"[,|]", deb_field(deb, "Depends"))]
    check("package: depends on none of the self-updater's libraries",
          not any(d.startswith(UPDATER_LIBRARIES) for d in depends), ", ".join(depends))


# --- the application ----------------------------------------------------------

def start_display(log_dir):
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=open(os.path.join(log_dir, "xvfb.log"), "w"))
    number = xvfb.stdout.readline().decode().strip()
    if not number.isdigit():
        xvfb.kill()
        raise RuntimeError("Xvfb did not report its display")
    display = ":" + number
    comp = subprocess.Popen(["xcompmgr"], env=dict(os.environ, DISPLAY=display),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return display, [comp, xvfb]


def visible_windows(display, pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Vantor$"],
                         capture_output=True, text=True, env=dict(os.environ, DISPLAY=display)).stdout
    return [int(w) for w in out.split()]


def window_info(display, wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=display)).stdout
    w = int(re.search(r"Width:\s+(\d+)", out).group(1))
    h = int(re.search(r"Height:\s+(\d+)", out).group(1))
    state = re.search(r"Map State:\s+(\w+)", out).group(1)
    return w, h, state


def painted_colours(display, wid, path):
    """How many colours the window shows: a blank or black window has one."""
    shot = subprocess.run(["import", "-window", str(wid), path], capture_output=True,
                          env=dict(os.environ, DISPLAY=display))
    if shot.returncode != 0:
        return 0
    out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else 0


def find_app_pid(ancestor, exe):
    """The process running exe below ancestor (dbus-run-session, strace)."""
    parents, exes = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            exes[int(entry)] = os.path.realpath("/proc/%s/exe" % entry)
        except (OSError, ValueError, IndexError):
            continue
    want = os.path.realpath(exe)
    for pid, path in exes.items():
        if path != want:
            continue
        p = pid
        while p in parents and p > 1:
            p = parents[p]
            if p == ancestor:
                return pid
    return None


def internet_connects(trace_path):
    """connect() calls to an IPv4 or IPv6 address in strace's output."""
    try:
        with open(trace_path) as f:
            return [l.strip() for l in f if "AF_INET" in l]
    except OSError:
        return []


def check_app(root, home, out_dir):
    exe = os.path.join(root, "usr/bin/vantor")
    display, helpers = start_display(out_dir)
    env = {
        "PATH": os.path.join(root, "usr/bin") + ":/usr/bin:/bin",
        "HOME": home,
        "DISPLAY": display,
        "LANG": "C.UTF-8",
    }
    log_path = os.path.join(out_dir, "vantor.log")
    trace_path = os.path.join(out_dir, "vantor.connect.strace")
    # strace follows the web view's helper processes too; only connect() is
    # stopped on, so the program runs at nearly full speed.
    session = subprocess.Popen(
        ["dbus-run-session", "--", "strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=connect",
         "-o", trace_path, exe],
        env=env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT, start_new_session=True)
    try:
        pid = poll(lambda: find_app_pid(session.pid, exe), 30)
        if not check("vantor: the unpacked program starts", bool(pid), "status %s" % session.poll()):
            return
        windows = poll(lambda: visible_windows(display, pid), 60)
        if not check("vantor: opens its window", bool(windows), open(log_path).read()[-2000:]):
            return
        w, h, state = window_info(display, windows[0])
        check("vantor: the window is mapped at a usable size (%dx%d)" % (w, h),
              state == "IsViewable" and w >= 300 and h >= 200)
        shot = os.path.join(out_dir, "window.png")
        colours = poll(lambda: painted_colours(display, windows[0], shot) > 16, 60, interval=0.3)
        check("vantor: the page paints in the window", bool(colours), "see " + shot)
        # The page has mounted, so its update check has run: give a request
        # a moment to leave, then nothing may have connected anywhere.
        time.sleep(3)
        contacts = internet_connects(trace_path)
        check("vantor: contacts no host (no update check, nothing else)", not contacts,
              "\n  ".join([""] + contacts[:10]))
        log = open(log_path).read()
        check("vantor: reports no update check", "update check" not in log, log[-2000:])
        check("vantor: its data folder is in place", os.path.isdir(os.path.join(home, ".vantor")))
        check("vantor: still running", session.poll() is None and os.path.exists("/proc/%d" % pid))
    finally:
        try:
            os.killpg(session.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            session.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(session.pid, signal.SIGKILL)
            session.wait()
        for p in helpers:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--deb", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--source", required=True, help="the source tree the package was built from")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="vantor-package-home-")
    try:
        check_docs(args.deb, args.root)
        check_licence_tool(args.root, args.source)
        check_desktop_entry(args.root)
        check_metainfo(args.deb, args.root, args.source)
        check_icons(args.root)
        check_mcp(args.deb, args.root, home)
        check_linked_libraries(args.deb, args.root)
        check_app(args.root, home, args.out)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        print("%d check(s) failed: %s" % (len(FAILURES), "; ".join(FAILURES)))
        return 1
    print("all package checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
