#!/usr/bin/env python3
"""Hostile-values sweep over every registered builtin.

Builds games with the project's builder that call every builtin of the
builtin order (names and argument counts printed by vorrel-reference) with a
table of hostile arguments, each call inside a try, one builtin per Draw
event, and runs them through the test host `vorrel`. A script error is the
expected answer; what the sweep reports, one line per builtin, is a crash, a
sanitizer report, a hang, a call slower than the time bound, an allocation
or resident size beyond the memory bound, a leak at exit, or a game that
ended with an error.

    sweep.py --build build/native [--short] [-j N] [--only NAME,...]

--short calls each builtin with a sample of the values (every argument the
same value); the whole form puts each value in each argument position in
turn, the others 0. Exit status 1 when anything broke a bound.
"""

import argparse
import fnmatch
import os
import re
import resource
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# ---- the values ------------------------------------------------------------
# label, assembler lines pushing the value as a variable. `handle:freed` and
# `handle:other` stand for a freed handle of the kind the builtin takes and a
# live handle of another kind (see handle_kind).
VALUES = [
    ("nan", ["push.d nan", "conv.d.v"]),
    ("+inf", ["push.d inf", "conv.d.v"]),
    ("-inf", ["push.d -inf", "conv.d.v"]),
    ("-1", ["push.d -1", "conv.d.v"]),
    ("0", ["push.d 0", "conv.d.v"]),
    ("2^31-1", ["push.d 2147483647", "conv.d.v"]),
    ("-2^31", ["push.d -2147483648", "conv.d.v"]),
    ("2^53", ["push.d 9007199254740992", "conv.d.v"]),
    ("1e300", ["push.d 1e300", "conv.d.v"]),
    ("-0", ["push.d -0", "conv.d.v"]),
    ("1MB-string", ["push.v global.$sw_big$"]),
    ("empty-string", ['push.s ""', "conv.s.v"]),
    ("bad-utf8", ['push.s "\\xff\\xfe\\xc0\\x80\\xed\\xa0\\x80"', "conv.s.v"]),
    ("undefined", ["push.v builtin.$undefined$"]),
    ("struct", ["push.v global.$sw_struct$"]),
    ("array", ["push.v global.$sw_array$"]),
    ("method", ["push.v global.$sw_method$"]),
    ("throwing-method", ["push.v global.$sw_thrower$"]),
    ("freed-handle", None),
    ("other-handle", None),
]
SHORT_VALUES = ["nan", "-1", "2^31-1", "1e300", "empty-string", "1MB-string", "undefined", "struct", "freed-handle",
                "throwing-method"]
BENIGN = ["push.d 0", "conv.d.v"]

# Handle kinds: builtin name patterns -> (kind). The game makes and frees one
# handle of each kind at start (setup code below), and keeps a live buffer
# and a live list as the handles of another kind.
HANDLE_PATTERNS = [
    ("sprite_*", "sprite"), ("surface_*", "surface"), ("buffer_*", "buffer"),
    ("ds_list_*", "list"), ("ds_map_*", "map"), ("ds_grid_*", "grid"), ("ds_queue_*", "queue"),
    ("ds_stack_*", "stack"), ("ds_priority_*", "priority"), ("instance_*", "instance"),
    ("variable_instance_*", "instance"), ("flexpanel_*", "node"), ("font_*", "font"),
    ("draw_text*", "font"), ("part_system_*", "partsys"), ("part_type_*", "parttype"),
    ("part_emitter_*", "partsys"), ("part_particles_*", "partsys"), ("camera_*", "camera"),
    ("view_*", "camera"), ("layer_*", "layer"), ("path_*", "path"), ("mp_grid_*", "mpgrid"),
    ("vertex_*", "vbuffer"), ("timeline_*", "timeline"), ("sequence_*", "sequence"),
    ("draw_sprite*", "sprite"), ("skeleton_*", "sprite"), ("texture_*", "surface"),
    ("audio_*", "buffer"), ("video_*", "surface"), ("dbg_*", "node"), ("time_source_*", "timesource"),
    ("animcurve_*", "animcurve"), ("ds_*", "list"), ("collision_*", "instance"), ("place_*", "instance"),
]

# (kind, lines making a handle left on the stack, destroy builtin)
HANDLE_SETUP = [
    ("sprite", ["push.d 0", "conv.d.v", "call.i sprite_duplicate(1)"], "sprite_delete"),
    ("surface", ["push.d 8", "conv.d.v", "push.d 8", "conv.d.v", "call.i surface_create(2)"], "surface_free"),
    ("buffer", ["push.d 1", "conv.d.v", "push.d 1", "conv.d.v", "push.d 16", "conv.d.v", "call.i buffer_create(3)"],
     "buffer_delete"),
    ("list", ["call.i ds_list_create(0)"], "ds_list_destroy"),
    ("map", ["call.i ds_map_create(0)"], "ds_map_destroy"),
    ("grid", ["push.d 2", "conv.d.v", "push.d 2", "conv.d.v", "call.i ds_grid_create(2)"], "ds_grid_destroy"),
    ("queue", ["call.i ds_queue_create(0)"], "ds_queue_destroy"),
    ("stack", ["call.i ds_stack_create(0)"], "ds_stack_destroy"),
    ("priority", ["call.i ds_priority_create(0)"], "ds_priority_destroy"),
    ("instance", ["push.d 0", "conv.d.v", "push.d 0", "conv.d.v", "push.d 0", "conv.d.v", "push.d 0",
                  "conv.d.v", "call.i instance_create_depth(4)"], "instance_destroy"),
    ("node", ["call.i @@NewObject@@(0)", "call.i flexpanel_create_node(1)"], "flexpanel_delete_node"),
    ("font", ["push.d 0", "conv.d.v", "push.d 0", "conv.d.v", "push.d 32", "conv.d.v", "push.d 0", "conv.d.v",
              "call.i font_add_sprite(4)"], "font_delete"),
    ("partsys", ["call.i part_system_create(0)"], "part_system_destroy"),
    ("parttype", ["call.i part_type_create(0)"], "part_type_destroy"),
    ("camera", ["call.i camera_create(0)"], "camera_destroy"),
    ("layer", ["push.d 5", "conv.d.v", "call.i layer_create(1)"], "layer_destroy"),
    ("path", ["call.i path_add(0)"], "path_delete"),
    ("mpgrid", ["push.d 8", "conv.d.v", "push.d 8", "conv.d.v", "push.d 2", "conv.d.v", "push.d 2", "conv.d.v",
                "push.d 0", "conv.d.v", "push.d 0", "conv.d.v", "call.i mp_grid_create(6)"], "mp_grid_destroy"),
    ("vbuffer", ["call.i vertex_create_buffer(0)"], "vertex_delete_buffer"),
    ("timeline", ["call.i timeline_add(0)"], "timeline_delete"),
    ("sequence", ["call.i sequence_create(0)"], "sequence_destroy"),
    ("animcurve", ["call.i animcurve_create(0)"], "animcurve_destroy"),
    ("timesource", ["push.i @sw_nop", "conv.i.v", "push.d 0", "conv.d.v", "push.d 1", "conv.d.v", "push.d 0",
                    "conv.d.v", "call.i time_source_create(4)"], "time_source_destroy"),
]

# Builtins that would end the sweep's game, block it, or act outside it.
# "child": run in a game of their own (a run that ends there is not a
# finding); "skip": not called, with the reason.
MARKS = [
    ("game_end", "child", "ends the game"),
    ("game_restart", "child", "restarts the game"),
    ("game_change", "child", "starts another game"),
    ("game_load*", "child", "restores a saved state, the sweep's own counter with it"),
    ("sleep", "skip", "blocks for the time it is given, as asked"),
    ("@@try_hook@@", "skip", "the loader refuses code that calls it with handler positions that are not constants"),
    ("@@try_unhook@@", "child", "changes the interpreter's try chain"),
    ("@@finish_catch@@", "child", "changes the interpreter's try chain"),
    ("@@finish_finally@@", "child", "changes the interpreter's try chain"),
    ("instance_deactivate_*", "child", "may deactivate the sweep's own instance"),
    ("instance_destroy", "child", "destroys the sweep's own instance"),
    ("room_goto*", "child", "leaves the room"),
    ("room_restart", "child", "restarts the room"),
    ("room_previous", "child", "leaves the room"),
    ("room_next", "child", "leaves the room"),
    ("exception_unhandled_handler", "child", "replaces the error handler"),
    ("surface_reset_target", "child", "an empty stack pops the frame's own target: the frame then raises its error"),
    ("call_later", "child", "its callback runs in a later frame, where a callback that fails raises its error"),
    ("layer_shader", "child", "a bad shader is raised as a script error when the layer draws"),
    ("url_open*", "skip", "opens a page in the system's browser"),
    ("execute_shell*", "skip", "starts a program"),
    ("shell_execute*", "skip", "starts a program"),
    ("clipboard_set_text", "skip", "changes the user's clipboard"),
    ("network_connect*", "skip", "opens a connection"),
    ("network_create_server*", "skip", "opens a listening socket"),
    ("network_create_socket*", "skip", "opens a socket"),
    ("network_send_*", "skip", "sends packets"),
    ("http_*", "skip", "opens a connection"),
    ("steam_*", "skip", "talks to an outside client"),
    ("show_message*", "skip", "a blocking dialog"),
    ("show_question*", "skip", "a blocking dialog"),
    ("get_string", "skip", "a blocking dialog"),
    ("get_integer", "skip", "a blocking dialog"),
    ("get_open_filename*", "skip", "a blocking dialog"),
    ("get_save_filename*", "skip", "a blocking dialog"),
    ("show_error", "child", "ends the game"),
    ("$FAIL", "child", "ends the game"),
    ("testFailed", "child", "ends the game"),
]

# The bound on one call: 250 ms on a build without sanitizers; the
# sanitizer build's debug code runs about ten times slower.
CALL_MS = 250

# Findings already filed and being mended elsewhere: reported as known, not
# counted as failures. (pattern on the builtin name or the finding's text,
# reason)
KNOWN = [
]

# Builtins whose argument is the size of the storage they make: a size of
# 2^31 - 1 asks for that much, and a failed allocation is reported as the
# script error "Memory allocation failed". Beyond the sanitizer build's
# bound on one allocation, or slower than the time bound (the storage is
# made as asked), they are noted, not counted. (Arrays and vertex buffers
# refuse requests past 1 GiB with their own error; they are not listed.)
SIZE_REQUESTS = [
    ("buffer_create", "the buffer's size in bytes"),
    ("buffer_resize", "the buffer's size in bytes"),
]
SANITIZER_SLOWDOWN = 10


def mark_of(name):
    for pattern, kind, reason in MARKS:
        if fnmatch.fnmatchcase(name, pattern):
            return kind, reason
    return None, None


def handle_kind(name):
    for pattern, kind in HANDLE_PATTERNS:
        if fnmatch.fnmatchcase(name, pattern):
            return kind
    return "buffer"


def read_builtins(reference):
    out = subprocess.run([reference], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        # | index | `name` | arguments | takes | returns |
        m = re.match(r"^\| (\d+) \| `([^`]+)` \| ([^|]+) \|", line)
        if not m:
            continue
        index, name, args = int(m.group(1)), m.group(2), m.group(3).strip()
        if "not in this build" in args:
            n = re.match(r"(\d+)", args)
            argc = int(n.group(1)) if n else -1
        else:
            argc = -1 if args == "any" else int(args)
        rows.append((index, name, argc))
    return rows


# ---- the game ----------------------------------------------------------------
def asm_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def value_lines(label, kind):
    if label == "freed-handle":
        return ["push.v global.$sw_freed_%s$" % kind]
    if label == "other-handle":
        return ["push.v global.$sw_live_list$" if kind == "buffer" else "push.v global.$sw_live_buffer$"]
    return dict(VALUES)[label]


def call_rows(name, argc, short):
    """The argument lists of one builtin: lists of value labels (None: benign)."""
    positions = argc if argc >= 0 else 3
    rows = []
    labels = SHORT_VALUES if short else [v[0] for v in VALUES]
    if short:
        for label in labels:
            rows.append([label] * positions)
    else:
        for p in range(positions):
            for label in labels:
                rows.append([None] * p + [label] + [None] * (positions - p - 1))
        for label in labels:
            if positions > 1:
                rows.append([label] * positions)
    # callbacks that throw, beside a struct or an array to walk
    if positions > 1:
        for base in ("struct", "array"):
            for p in range(positions):
                rows.append([base] * p + ["throwing-method"] + [base] * (positions - p - 1))
    if argc > 0:
        rows.append([None] * (argc - 1))  # too few arguments
    if argc < 0:
        rows.append([])
        rows.append(["nan"])
    if not rows:
        rows.append([])
    return rows


class Code:
    def __init__(self):
        self.lines = []
        self.labels = 0

    def emit(self, *lines):
        self.lines.extend(lines)

    def label(self):
        self.labels += 1
        return "L%d" % self.labels

    def print_text(self, text):
        self.emit("push.s " + asm_string(text), "conv.s.v", "call.i show_debug_message(1)", "popz.v")

    def guarded(self, body):
        """body's lines inside a try whose catch drops the error."""
        catch, after = self.label(), self.label()
        self.emit("push.i -1", "conv.i.v", "push.i &%s" % catch, "conv.i.v", "call.i @@try_hook@@(2)", "popz.v")
        self.emit(*body)
        self.emit("call.i @@try_unhook@@(0)", "popz.v", "b " + after, catch + ":", "popz.v",
                  "call.i @@finish_catch@@(0)", "popz.v", after + ":")


def builtin_code(index, name, argc, short, call_ms):
    c = Code()
    c.emit(".code b_%d" % index)
    kind = handle_kind(name)
    for r, row in enumerate(call_rows(name, argc, short)):
        c.print_text("SW call %d %d" % (index, r))
        c.emit("call.i get_timer(0)", "pop.v.v global.$sw_t0$")
        body = []
        for label in reversed(row):
            body.extend(BENIGN if label is None else value_lines(label, kind))
        body.append("call.i %s(%d)" % (name, len(row)))
        body.append("popz.v")
        c.guarded(body)
        ok = c.label()
        c.emit("call.i get_timer(0)", "push.v global.$sw_t0$", "sub.v.v", "push.i %d" % (call_ms * 1000),
               "set.i.v gt", "bf " + ok)
        c.print_text("SW slow %d %d" % (index, r))
        c.emit(ok + ":")
    c.print_text("SW done %d" % index)
    return c.lines


def setup_code():
    c = Code()
    c.emit(".code c_setup")
    c.print_text("SW setup")
    for var in ("SWEEP_START", "SWEEP_END"):
        c.emit("push.s " + asm_string(var), "conv.s.v", "call.i environment_get_variable(1)", "call.i real(1)",
               "pop.v.v global.$sw_%s$" % var.lower().split("_")[1])
    c.emit("push.v global.$sw_start$", "pop.v.v global.$sw_i$")
    c.emit("push.d 1048576", "conv.d.v", 'push.s "x"', "conv.s.v", "call.i string_repeat(2)",
           "pop.v.v global.$sw_big$")
    c.emit("push.d 1", "conv.d.v", 'push.s "k"', "conv.s.v", "call.i @@NewObject@@(2)", "pop.v.v global.$sw_struct$")
    c.emit("push.d 0", "conv.d.v", "push.d 3", "conv.d.v", "call.i array_create(2)", "pop.v.v global.$sw_array$")
    c.emit("push.i @sw_nop", "conv.i.v", "push.v builtin.$undefined$", "call.i method(2)",
           "pop.v.v global.$sw_method$")
    c.emit("push.i @sw_throw", "conv.i.v", "push.v builtin.$undefined$", "call.i method(2)",
           "pop.v.v global.$sw_thrower$")
    for kind, make, destroy in HANDLE_SETUP:
        c.emit("push.d -1", "conv.d.v", "pop.v.v global.$sw_freed_%s$" % kind)
        c.guarded(make + ["pop.v.v global.$sw_freed_%s$" % kind, "push.v global.$sw_freed_%s$" % kind,
                          "call.i %s(1)" % destroy, "popz.v"])
        c.emit("push.v global.$sw_freed_%s$" % kind, "push.s " + asm_string("SW handle %s {0}" % kind), "conv.s.v",
               "call.i show_debug_message(2)", "popz.v")
    c.emit(*HANDLE_SETUP[2][1], "pop.v.v global.$sw_live_buffer$")
    c.emit("call.i ds_list_create(0)", "pop.v.v global.$sw_live_list$")
    c.print_text("SW ready")
    return c.lines


def dispatch_code(indices):
    c = Code()
    c.emit(".code c_draw")
    c.emit("push.v global.$sw_i$", "pop.v.v global.$sw_cur$", "push.v global.$sw_i$", "push.d 1", "conv.d.v",
           "add.v.v", "pop.v.v global.$sw_i$")
    end = c.label()
    over = c.label()
    # The calls run with a new instance of their own as self, destroyed
    # after them: what they do to self (a NaN position, a destroy) stays there.
    c.emit("push.d 0", "conv.d.v", "push.d 0", "conv.d.v", "push.d 0", "conv.d.v", "push.d 0", "conv.d.v",
           "call.i instance_create_depth(4)", "pop.v.v global.$sw_self$")
    c.emit("push.v global.$sw_cur$", "push.v global.$sw_end$", "set.v.v gt", "bf " + over)
    c.print_text("SW end")
    c.emit("call.i game_end(0)", "popz.v", "b " + end, over + ":")
    for index in indices:
        skip = c.label()
        body, done = c.label(), c.label()
        c.emit("push.v global.$sw_cur$", "push.i %d" % index, "set.i.v eq", "bf " + skip,
               "push.v global.$sw_self$", "push.i -9", "pushenv " + done, body + ":",
               "call.i s_%d(0)" % index, "popz.v", "popenv " + body, done + ":", "b " + end, skip + ":")
    c.emit(end + ":")
    c.guarded(["push.v global.$sw_self$", "call.i instance_destroy(1)", "popz.v"])
    return c.lines


def game_text(batch, short, call_ms):
    parts = ["[game]", "name = sweep", "",
             "[sprite spr_a]", "size = 8 8", "shape = box", "frames = 2", "",
             "[code c_nop]", "push.d 0", "conv.d.v", "ret.v", "",
             "[script sw_nop]", "code = c_nop", "",
             "[code c_throw]", 'push.s "sweep"', "conv.s.v", "call.i @@throw@@(1)", "popz.v",
             "push.d 0", "conv.d.v", "ret.v", "",
             "[script sw_throw]", "code = c_throw", ""]
    parts += ["[code c_setup]"] + setup_code() + [""]
    parts += ["[code c_draw]"] + dispatch_code([b[0] for b in batch]) + [""]
    for index, name, argc in batch:
        parts += ["[code b_%d]" % index] + builtin_code(index, name, argc, short, call_ms) + [""]
        parts += ["[script s_%d]" % index, "code = b_%d" % index, ""]
    parts += ["[object o_dummy]", "",
              "[object o_sweep]", "persistent = true", "event create = c_setup", "event draw = c_draw", "",
              "[room r0]", "instance o_sweep 0 0", ""]
    return "\n".join(parts)


# ---- running ----------------------------------------------------------------
class Run:
    """One vorrel process over builtins [start, end] of a batch."""

    def __init__(self, vorrel, game, start, end, home, env_extra, rlimit_mb, hang_s):
        self.lines = []
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_DATA_HOME": home + "/data", "XDG_CONFIG_HOME": home + "/config",
                    "TMPDIR": home + "/tmp", "SWEEP_START": str(start), "SWEEP_END": str(end),
                    "VORREL_DIALOGS": "log"})
        env.update(env_extra)
        for d in ("data", "config", "tmp"):
            os.makedirs(home + "/" + d, exist_ok=True)

        def limits():
            os.setsid()
            if rlimit_mb:
                resource.setrlimit(resource.RLIMIT_AS, (rlimit_mb << 20, rlimit_mb << 20))

        self.proc = subprocess.Popen([vorrel, "-windowless", "-game", game], cwd=home, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=limits)
        self.hang_s = hang_s

    def wait(self):
        """Returns (status, lines, hung)."""
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ)
        buf = b""
        pieces = []
        last = time.monotonic()
        hung = False
        current_call = None
        highest = -1
        self.restarted = False
        while True:
            events = sel.select(timeout=0.5)
            if events:
                chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
                if not chunk:
                    break
                # Only a chunk with a line end is joined and split: a long
                # line written in small pieces stays linear to read.
                if b"\n" not in chunk:
                    pieces.append(chunk)
                    continue
                pieces.append(chunk)
                buf = b"".join(pieces)
                *done, buf = buf.split(b"\n")
                pieces = [buf]
                for raw in done:
                    # The megabyte texts some calls print are not kept whole.
                    line = raw[:4096].decode("utf-8", "replace")
                    self.lines.append(line)
                    if line.startswith("SW call") or line.startswith("SW done"):
                        last = time.monotonic()
                        current_call = line
                        b = int(line.split()[2])
                        if b < highest:
                            self.restarted = True
                        highest = max(highest, b)
                    if line == "SW setup" and highest >= 0:
                        self.restarted = True
                    if line.startswith("SW done"):
                        current_call = None
            if self.restarted:
                self.kill()
                break
            if time.monotonic() - last > self.hang_s:
                hung = current_call is not None
                self.kill()
                break
        buf = b"".join(pieces)
        if buf:
            self.lines.append(buf[:4096].decode("utf-8", "replace"))
        try:
            status = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.kill()
            status = self.proc.wait()
        return status, hung

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


SAN_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "AddressSanitizer:",
               "ERROR: UndefinedBehaviorSanitizer", "Memory allocation failed", "###game_end###")


def frames_of(lines, start):
    """The stack frames (function names) of the report starting at lines[start]."""
    names = []
    for line in lines[start:start + 60]:
        m = re.match(r"\s+#\d+ 0x[0-9a-f]+ in (\S+)", line)
        if m:
            names.append(m.group(1).split("(")[0])
        elif names and not line.strip():
            break
    return names


def first_engine_frame(frames):
    for f in frames:
        if not re.match(r"(__|std::|operator |malloc|calloc|realloc|free|_Z|__interceptor)", f):
            return f
    return frames[0] if frames else "?"


def sweep_batch(args, batch, short, work, results, lock):
    """Runs one batch to its end, restarting after each builtin that stops it."""
    by_index = {b[0]: b for b in batch}
    order = [b[0] for b in batch]
    gamedir = os.path.join(work, "game_%d" % order[0])
    os.makedirs(gamedir, exist_ok=True)
    src = os.path.join(gamedir, "game.txt")
    with open(src, "w") as f:
        f.write(game_text(batch, short, args.call_ms))
    win = os.path.join(gamedir, "data.win")
    # The calls pass wrong argument counts on purpose.
    r = subprocess.run([args.builder, "--any-argument-count", "-o", win, src], capture_output=True, text=True)
    if r.returncode != 0:
        with lock:
            results["errors"].append("build of batch %d failed: %s" % (order[0], r.stderr.strip()[:2000]))
        return
    env_extra = {}
    if args.asan:
        env_extra["ASAN_OPTIONS"] = ("detect_leaks=1:max_allocation_size_mb=%d:hard_rss_limit_mb=%d:"
                                     "allocator_may_return_null=0:abort_on_error=0:handle_abort=1"
                                     % (args.mem_mb, args.rss_mb))
        env_extra["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        env_extra["LSAN_OPTIONS"] = "max_leaks=30"
    pos = 0
    child_done = set()
    runs = 0
    while pos < len(order):
        start = order[pos]
        kind, _ = mark_of(by_index[start][1])
        end = start if kind == "child" else order[-1]
        # a run stops before the next builtin that needs a game of its own
        if kind != "child":
            for j in range(pos + 1, len(order)):
                if mark_of(by_index[order[j]][1])[0] == "child":
                    end = order[j - 1]
                    break
        home = tempfile.mkdtemp(prefix="run_", dir=gamedir)
        run = Run(os.path.abspath(args.vorrel), win, start, end, home, env_extra,
                  args.rlimit_mb if not args.asan else 0, args.hang_s)
        status, hung = run.wait()
        runs += 1
        lines = run.lines
        calls = sum(1 for l in lines if l.startswith("SW call "))
        last_call = None
        last_started = None
        done = set()
        findings = []
        for i, line in enumerate(lines):
            if line.startswith("SW call "):
                _, _, b, row = line.split()
                last_call = (int(b), int(row))
                last_started = max(int(b), last_started if last_started is not None else -1)
            elif line.startswith("SW done "):
                done.add(int(line.split()[2]))
            elif line.startswith("SW slow "):
                _, _, b, row = line.split()
                findings.append((int(b), "slow", "call %s took over %d ms" % (row, args.call_ms), []))
            elif "ERROR: LeakSanitizer" in line:
                # leaks: one finding per distinct engine frame of the stacks
                seen = set()
                for j in range(i, len(lines)):
                    if re.match(r"(Direct|Indirect) leak of", lines[j]):
                        fr = frames_of(lines, j + 1)
                        who = next((f for f in fr if f.startswith("F_")), first_engine_frame(fr))
                        if who not in seen:
                            seen.add(who)
                            findings.append((None, "leak", "%s in %s" % (lines[j].strip().rstrip(":"), who),
                                             fr[:8]))
                break
            elif any(m in line for m in ("ERROR: AddressSanitizer", "runtime error:", "AddressSanitizer: hard rss",
                                         "ERROR: UndefinedBehaviorSanitizer")):
                fr = frames_of(lines, i + 1)
                where = last_call[0] if last_call else None
                findings.append((where, "sanitizer", "%s, in %s; call %s" % (line.strip()[:200], first_engine_frame(fr),
                                 last_call[1] if last_call else "?"), fr[:10]))
                break
            elif "Memory allocation failed" in line:
                findings.append((last_call[0] if last_call else None, "memory", line.strip(), []))
        crashed = any(f[1] in ("sanitizer", "leak") for f in findings)
        ended_here = last_started if last_started is not None else start
        if hung:
            findings.append((last_call[0], "hang", "no progress for %d s in call %d" % (args.hang_s, last_call[1]), []))
        elif not crashed and status != 0 and not run.restarted and not (kind == "child" and ended_here in done):
            if status < 0 and -status == signal.SIGKILL and ended_here in done:
                pass  # the driver stopped after the builtin finished: restart
            else:
                tail = [l for l in lines[-12:] if l.strip()]
                findings.append((ended_here, "exit", "the game ended with status %d %s its calls: %s" % (
                    status, "after" if ended_here in done else "during", " | ".join(tail[-4:])[:400]), []))
        with lock:
            results["calls"] += calls
            results["runs"] += 1
            for b, what, text, fr in findings:
                name = by_index[b][1] if b in by_index else "(run of %s..%s)" % (by_index[start][1], by_index[end][1])
                known = next((r for p, r in KNOWN if fnmatch.fnmatchcase(name, p) or p in text), None)
                if not known and ("requested allocation size" in text or what == "slow"):
                    known = next(("asks for %s" % r for p, r in SIZE_REQUESTS if p == name), None)
                if known:
                    results["known"].append((name, what, text, known))
                    print("sweep: known %s: %s: %s (%s)" % (name, what, text, known), flush=True)
                    continue
                results["findings"].append((name, what, text, fr))
                print("sweep: FINDING %s: %s: %s" % (name, what, text), flush=True)
        shutil.rmtree(home, ignore_errors=True)
        # continue after the last builtin this run reached
        if ended_here in order:
            nxt = order.index(ended_here) + 1
        else:
            nxt = pos + 1
        if "SW end" in lines and ended_here == end:
            nxt = order.index(end) + 1
        pos = max(nxt, pos + 1)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/native", help="the native build folder")
    ap.add_argument("--short", action="store_true", help="a sample of the values for every builtin")
    ap.add_argument("-j", type=int, default=int(os.environ.get("VORREL_JOBS", "4")))
    ap.add_argument("--only", default="", help="comma-separated builtin names or patterns")
    ap.add_argument("--batch", type=int, default=60, help="builtins per game")
    ap.add_argument("--mem-mb", type=int, default=512, help="largest single allocation (sanitizer build)")
    ap.add_argument("--rss-mb", type=int, default=1536, help="largest resident size (sanitizer build)")
    ap.add_argument("--rlimit-mb", type=int, default=3072, help="address-space bound (build without sanitizers)")
    ap.add_argument("--hang-s", type=int, default=20, help="seconds without progress that count as a hang")
    ap.add_argument("--call-ms", type=int, help="bound on one call (default 250, sanitizer build 2500)")
    ap.add_argument("--keep", action="store_true", help="keep the generated games")
    args = ap.parse_args()
    build = args.build
    args.vorrel = os.path.join(build, "src/app/vorrel")
    args.builder = os.path.join(build, "tools/builder/vorrel-build")
    reference = os.path.join(build, "tools/reference/vorrel-reference")
    for p in (args.vorrel, args.builder, reference):
        if not os.path.exists(p):
            sys.exit("sweep: %s is missing (build the native preset first)" % p)
    cache = os.path.join(build, "CMakeCache.txt")
    args.asan = os.path.exists(cache) and "VORREL_SANITIZE:BOOL=ON" in open(cache).read()
    if args.call_ms is None:
        args.call_ms = CALL_MS * (SANITIZER_SLOWDOWN if args.asan else 1)

    builtins = read_builtins(reference)
    if args.only:
        pats = args.only.split(",")
        builtins = [b for b in builtins if any(fnmatch.fnmatchcase(b[1], p) for p in pats)]
    swept = []
    skipped = []
    for b in builtins:
        kind, reason = mark_of(b[1])
        if kind == "skip":
            skipped.append((b[1], reason))
        else:
            swept.append(b)
    batches = [swept[i:i + args.batch] for i in range(0, len(swept), args.batch)]
    work = tempfile.mkdtemp(prefix="vorrel_sweep_")
    results = {"calls": 0, "runs": 0, "findings": [], "errors": [], "known": []}
    lock = threading.Lock()
    began = time.monotonic()
    pending = list(batches)

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                batch = pending.pop(0)
            sweep_batch(args, batch, args.short, work, results, lock)

    threads = [threading.Thread(target=worker) for _ in range(max(1, args.j))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    for name, reason in skipped:
        print("sweep: not called: %s (%s)" % (name, reason))
    if results["findings"]:
        print("sweep: the findings with their stacks:")
    for name, what, text, fr in sorted(results["findings"], key=lambda f: f[0]):
        print("  %s: %s: %s" % (name, what, text))
        if fr:
            print("    " + " < ".join(fr))
    for e in results["errors"]:
        print("sweep: ERROR " + e)
    print("sweep: %d builtins swept (%d not called), %d calls in %d runs, %d findings, %d known, %.0f s%s" % (
        len(swept), len(skipped), results["calls"], results["runs"], len(results["findings"]), len(results["known"]),
        time.monotonic() - began, " (short form)" if args.short else ""))
    if args.keep:
        print("sweep: games kept in " + work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if results["findings"] or results["errors"] else 0


if __name__ == "__main__":
    sys.exit(main())
