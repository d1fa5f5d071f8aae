#!/usr/bin/env python3
"""Installs the real mods of ../shared/mods on generated games and uninstalls them again.

For each game identity asked for, the game is generated once (make_mod_game.py
of ../shared/tools). For each mod, a fresh copy of that game gets the mod's
folders copied in, as a player would unpack them; the program then installs
the mod's TP2 file with --yes (in English, writing the string tables as a
setup program does), uninstalls every component with --uninstall, and the game directory is compared with the generated one: every
file byte for byte, except that the string tables may keep entries appended
at their end. The mod's own folders and the installer's own files
(Tavik.log and the files beside it) are not part of the game.

Prints, per mod and game, what became of each component: installed, skipped
by the mod's own requirement (with its message), refused for a construct that
is parsed but not run yet, refused for a function nobody defines, failed for
another reason, or not chosen (another member of its subcomponent group was
installed); then the reasons that stopped most components, and one
machine-readable RESULT line per mod and game.

  python3 scripts/real_mods.py                       # tob and bg2ee, every mod
  python3 scripts/real_mods.py --identity bg2ee --mod Keto --details
  python3 scripts/real_mods.py --keep /tmp/runs      # keep the game directories

Exit status: 0 when every mod uninstalled back to the generated game, 1 when
one did not, 2 when the shared data or the program is missing.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The installer's own files in the game directory: not part of the game.
OWN_FILES = {"tavik.log", "tavik.log.bak", "tavik.log.records", "tavik.log.lock"}

# Errors of constructs that are parsed but not run yet: the words of their
# messages that say which piece is missing.
PARSED_ONLY = re.compile(
    r"\b(ADD_STORE_ITEM|ADD_CRE_ITEM|REPLACE_CRE_ITEM|REMOVE_CRE_ITEM|APPEND_OUTER|ADD_SECTYPE|"
    r"CREATE|ADD_KNOWN_SPELL|ADD_MEMORIZED_SPELL|DECOMPRESS_INTO_VAR|COMPRESS_REPLACE_FILE) "
    r"is not supported yet \((?!this installer parses it)"
    r"|function \S+ is not supported yet"
    r"|ADD_JOURNAL: registering journal entries on this game is not supported yet"
    r"|converting the \S+ code page is not supported yet"
    r"|decoding is not supported yet")
UNDEFINED = re.compile(r"function \S+ is not defined \(it may come from a library")


def fail(text, status=2):
    print("real_mods: " + text, file=sys.stderr)
    sys.exit(status)


# ---------------------------------------------------------------------------
# Snapshots of a game directory


def read_tlk(data):
    """The entries of a TLK V1 table, or None when it is not one."""
    if len(data) < 18 or data[:8] != b"TLK V1  ":
        return None
    language, count, strings = struct.unpack_from("<HII", data, 8)
    entries = []
    for i in range(count):
        at = 18 + 26 * i
        if at + 26 > len(data):
            return None
        flags, sound, volume, pitch, offset, length = struct.unpack_from("<H8sIIII", data, at)
        start = strings + offset
        if start + length > len(data):
            return None
        entries.append((flags, sound, volume, pitch, data[start:start + length]))
    return language, entries


def is_table(rel):
    return os.path.basename(rel).lower() in ("dialog.tlk", "dialogf.tlk")


def snapshot(root, skip_top=()):
    """Relative path -> SHA-256 of every file below root, and the set of directories."""
    files, dirs = {}, set()
    skip = {s.lower() for s in skip_top}
    for here, subdirs, names in os.walk(root):
        rel_here = os.path.relpath(here, root)
        if rel_here == ".":
            subdirs[:] = [d for d in subdirs if d.lower() not in skip]
        else:
            dirs.add(rel_here)
        for n in names:
            rel = os.path.normpath(os.path.join(rel_here, n))
            if rel_here == "." and (n.lower() in OWN_FILES or n.lower() in skip):
                continue
            with open(os.path.join(here, n), "rb") as f:
                files[rel] = hashlib.sha256(f.read()).hexdigest()
    return files, dirs


def compare(game, run_dir, skip_top):
    """What differs between the generated game and run_dir: a list of texts."""
    before_files, before_dirs = game["snapshot"]
    after_files, after_dirs = snapshot(run_dir, skip_top)
    problems = []
    for rel, digest in sorted(before_files.items()):
        if rel not in after_files:
            problems.append("missing " + rel)
        elif after_files[rel] != digest:
            if is_table(rel):
                problem = compare_tables(game["dir"], run_dir, rel)
                if problem:
                    problems.append(problem)
            else:
                problems.append("changed " + rel)
    for rel in sorted(set(after_files) - set(before_files)):
        problems.append("left " + rel)
    extra_dirs = sorted(d for d in after_dirs - before_dirs)
    return problems, extra_dirs


def compare_tables(game_dir, run_dir, rel):
    with open(os.path.join(game_dir, rel), "rb") as f:
        before = read_tlk(f.read())
    with open(os.path.join(run_dir, rel), "rb") as f:
        after = read_tlk(f.read())
    if before is None or after is None:
        return "unreadable string table " + rel
    if before[0] != after[0]:
        return "language of %s changed" % rel
    old, new = before[1], after[1]
    if len(new) < len(old):
        return "%s lost entries (%d of %d)" % (rel, len(new), len(old))
    for i, e in enumerate(old):
        if new[i] != e:
            return "%s entry %d changed" % (rel, i)
    return None


def new_strings(game, run_dir):
    """(strings appended to the string tables, those of them that are not UTF-8)."""
    added = bad = 0
    for rel in game["snapshot"][0]:
        if not is_table(rel) or not os.path.exists(os.path.join(run_dir, rel)):
            continue
        with open(os.path.join(game["dir"], rel), "rb") as f:
            before = read_tlk(f.read())
        with open(os.path.join(run_dir, rel), "rb") as f:
            after = read_tlk(f.read())
        if before is None or after is None:
            continue
        for e in after[1][len(before[1]):]:
            added += 1
            try:
                e[4].decode("utf-8")
            except UnicodeDecodeError:
                bad += 1
    return added, bad


def changed_translations(mod_src, run_dir, tops):
    """The mod's .tra files that differ from the ones it was copied from."""
    changed = []
    for top in tops:
        for here, _, names in os.walk(os.path.join(mod_src, top)):
            for n in names:
                if not n.lower().endswith(".tra"):
                    continue
                src = os.path.join(here, n)
                rel = os.path.relpath(src, mod_src)
                with open(src, "rb") as a:
                    try:
                        with open(os.path.join(run_dir, rel), "rb") as b:
                            same = a.read() == b.read()
                    except OSError:
                        same = False
                if not same:
                    changed.append(rel)
    return changed


# ---------------------------------------------------------------------------
# One mod on one game


def copy_tree(src, dst):
    """Copies the files as a player unpacking them would: writable, times not kept."""
    for here, _, names in os.walk(src):
        target = os.path.join(dst, os.path.relpath(here, src))
        os.makedirs(target, exist_ok=True)
        for n in names:
            shutil.copyfile(os.path.join(here, n), os.path.join(target, n))


def english_index(tp2_path):
    """The index of the English entry of the TP2 file's LANGUAGE list (0 when none is)."""
    with open(tp2_path, "rb") as f:
        text = f.read().decode("latin-1")
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    names = re.findall(r"^[ \t]*LANGUAGE[ \t\r\n]+[~\"]([^~\"]*)[~\"]", text, flags=re.M)
    for i, n in enumerate(names):
        if n.strip().lower().startswith("english"):
            return i
    return 0


def run(tavik, cwd, args, stdin_text, timeout):
    try:
        p = subprocess.run([tavik] + args, cwd=cwd, input=stdin_text.encode(), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=timeout)
        return p.returncode, p.stdout.decode("latin-1")
    except subprocess.TimeoutExpired as e:
        out = (e.output or b"").decode("latin-1")
        return None, out + "\n(timed out after %d s)\n" % timeout


def list_components(output):
    """(number, name, group) of each line of --list-components."""
    comps = []
    for line in output.splitlines():
        m = re.match(r"^(\d+): (.*)$", line)
        if not m:
            continue
        rest = m.group(2)
        cut = re.search(r" \[(SUBCOMPONENT|FORCED_SUBCOMPONENT|REQUIRE_|FORBID_|LABEL|DESIGNATED|"
                        r"INSTALL_BY_DEFAULT|GROUP)", rest)
        name = rest[:cut.start()] if cut else rest
        group = re.search(r"\[(?:FORCED_)?SUBCOMPONENT ([^\]]*)\]", rest)
        comps.append((int(m.group(1)), name, group.group(1) if group else None))
    return comps


def installed_numbers(run_dir, tp2):
    """Component numbers of tp2 that Tavik.log lists."""
    path = os.path.join(run_dir, "Tavik.log")
    found = set()
    if not os.path.exists(path):
        return found
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            m = re.match(r"^~([^~]*)~\s+#(\d+)\s+#(\d+)", line)
            if m and m.group(1).replace("\\", "/").lower() == tp2.lower():
                found.add(int(m.group(3)))
    return found


def outcomes(output, comps, installed):
    """Component number -> (kind, detail) from the install run's output."""
    by_name = collections.defaultdict(list)
    for number, name, _ in comps:
        by_name[name].append(number)
    taken = set()
    last = [-1]

    # By name; when the listing could not show the names (their translations
    # are loaded only while the mod runs), the next component in order.
    def claim(name):
        for n in by_name.get(name, []):
            if n not in taken:
                taken.add(n)
                last[0] = n
                return n
        for n, _, _ in comps:
            if n > last[0] and n not in taken:
                taken.add(n)
                last[0] = n
                return n
        return None

    # The events of the run, in order: a component installed (or tried),
    # skipped by a requirement, or skipped after its failure (which may come
    # before any "Installing" line, in the ALWAYS actions). Names may run over
    # several lines.
    pattern = (r"^(?:Installing \[(?P<install>.*?)\]|Skipping \[(?P<skip>.*?)\] because:"
               r"|Automatically Skipping \[(?P<error>.*?)\] because of error\.)$")
    events = []
    for m in re.finditer(pattern, output, flags=re.M | re.S):
        kind = next(k for k in ("install", "skip", "error") if m.group(k) is not None)
        events.append((m.start(), m.end(), kind, m.group(kind)))
    result = {}
    numbers = {}
    for i, (begin, end, kind, name) in enumerate(events):
        previous = events[i - 1] if i > 0 else None
        if kind == "error" and previous and previous[2] == "install" and previous[3] == name:
            n = numbers.get(i - 1)
        else:
            n = claim(name)
        numbers[i] = n
        if n is None:
            continue
        if kind == "skip":
            following = output[end:events[i + 1][0] if i + 1 < len(events) else len(output)]
            message = following.split("\n")
            result[n] = ("skipped", message[1] if len(message) > 1 else "")
            continue
        if kind != "error":
            continue
        span = output[previous[1] if previous else 0:begin]
        span_lines = span.splitlines()
        required = re.search(r"^Checking for (required|forbidden) files \.\.\.\n\[(.*?)\] "
                             r"(?:not found|found: \d+ bytes)\n\n(.*)$", span, flags=re.M)
        failure = re.search(r"^FAILURE:\n(.*)$", span, flags=re.M)
        errors = [l[len("ERROR: "):] for l in span_lines if l.startswith("ERROR: ")]
        if required:
            word = "REQUIRE_FILE" if required.group(1) == "required" else "FORBID_FILE"
            result[n] = ("skipped", "%s [%s]: %s" % (word, required.group(2), required.group(3)))
        elif failure:
            result[n] = ("skipped", "FAIL: " + failure.group(1))
        else:
            reason = errors[0] if errors else "(no reason printed)"
            result[n] = (classify(reason), reason)
    lines = output.splitlines()
    for number, _, _ in comps:
        if number in installed:
            result[number] = ("installed", "")
    # Members of a subcomponent group that were not installed because
    # another member was.
    chosen_groups = {g for n, _, g in comps if g and n in installed}
    # A run that stopped before the components (a translation that cannot be
    # read, say) stopped every one of them.
    stopped = None
    if not events:
        errors = [l[len("ERROR: "):] for l in lines if l.startswith("ERROR: ")]
        if errors:
            stopped = "the run stopped: " + errors[0]
    for number, _, group in comps:
        if number not in result:
            if group and group in chosen_groups:
                result[number] = ("unchosen", "")
            elif stopped:
                result[number] = (classify(stopped), stopped)
            else:
                result[number] = ("not run", "")
    return result


def classify(reason):
    if UNDEFINED.search(reason):
        return "undefined"
    if PARSED_ONLY.search(reason):
        return "parsed-only"
    return "failed"


def find_tp2(mod_dir):
    for here, _, names in os.walk(mod_dir):
        for n in sorted(names):
            if n.lower().endswith(".tp2"):
                return os.path.relpath(os.path.join(here, n), mod_dir)
    return None


def one_mod(opts, game, mod):
    mod_src = os.path.join(opts.shared, "mods", mod)
    tp2 = find_tp2(mod_src)
    run_dir = tempfile.mkdtemp(prefix="%s-%s-" % (game["identity"], mod), dir=opts.work)
    try:
        shutil.copytree(game["dir"], run_dir, dirs_exist_ok=True)
        tops = os.listdir(mod_src)
        for top in tops:
            copy_tree(os.path.join(mod_src, top), os.path.join(run_dir, top))
        answer = "%d\n" % english_index(os.path.join(mod_src, tp2))
        _, listed = run(opts.tavik, run_dir, ["--list-components", tp2], "", opts.timeout)
        comps = list_components(listed)
        # A player runs the mod's setup program, which writes the string
        # tables; on the command line that is --tlkout and --ftlkout.
        tables = ["--tlkout", "dialog.tlk", "--ftlkout", "dialogf.tlk"]
        status_in, out_in = run(opts.tavik, run_dir, ["--yes"] + tables + [tp2], answer, opts.timeout)
        installed = installed_numbers(run_dir, tp2)
        added, not_utf8 = new_strings(game, run_dir)
        tra_changed = changed_translations(mod_src, run_dir, tops)
        status_un, out_un = run(opts.tavik, run_dir, ["--uninstall"] + tables + [tp2], answer, opts.timeout)
        left = installed_numbers(run_dir, tp2)
        problems, extra_dirs = compare(game, run_dir, tops)
        if left:
            problems.insert(0, "still installed: " + " ".join(str(n) for n in sorted(left)))
        if status_in is None or status_un is None:
            problems.insert(0, "a run timed out")
        crashed = [s for s in (status_in, status_un) if s is not None and s not in (0, 1)]
        if crashed:
            problems.insert(0, "a run ended with status %d" % crashed[0])
        if not comps:
            problems.insert(0, "no components listed: " + last_error(listed))
        res = {
            "mod": mod, "identity": game["identity"], "tp2": tp2, "components": comps,
            "outcomes": outcomes(out_in, comps, installed), "problems": problems,
            "extra_dirs": extra_dirs, "new_strings": added,
            "not_utf8": not_utf8 if game["identity"] in EE_IDENTITIES else 0,
            "tra_changed": tra_changed,
        }
        if opts.keep:
            dest = os.path.join(opts.keep, "%s-%s" % (game["identity"], mod))
            shutil.rmtree(dest, ignore_errors=True)
            shutil.move(run_dir, dest)
            with open(os.path.join(dest, "install.out"), "w", encoding="latin-1") as f:
                f.write(out_in)
            with open(os.path.join(dest, "uninstall.out"), "w", encoding="latin-1") as f:
                f.write(out_un)
        return res
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def last_error(output):
    lines = output.strip().splitlines()
    errors = [l for l in lines if l.startswith("ERROR")]
    return (errors or lines or [""])[-1]


# ---------------------------------------------------------------------------
# The report

# Games whose string tables hold UTF-8.
EE_IDENTITIES = {"bgee", "bg2ee", "eet"}

KINDS = ["installed", "skipped", "parsed-only", "undefined", "failed", "unchosen", "not run"]


def report(results, details, out):
    out.write("| mod | game | components | installed | skipped | parsed only | undefined fn | failed "
              "| other choice | not run | new strings | uninstalled to the byte |\n")
    out.write("|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    totals = collections.defaultdict(collections.Counter)
    for r in results:
        c = collections.Counter(kind for kind, _ in r["outcomes"].values())
        totals[r["identity"]].update(c)
        totals[r["identity"]]["components"] += len(r["components"])
        totals[r["identity"]]["mods"] += 1
        totals[r["identity"]]["restored"] += 0 if r["problems"] else 1
        cells = [str(c[k]) for k in KINDS]
        restored = "yes" if not r["problems"] else "NO: " + "; ".join(r["problems"][:3])
        strings = str(r["new_strings"]) + (", %d not UTF-8" % r["not_utf8"] if r["not_utf8"] else "")
        if r["tra_changed"]:
            restored += "; its .tra files changed: " + " ".join(r["tra_changed"][:3])
        out.write("| %s | %s | %d | %s | %s | %s |\n" % (r["mod"], r["identity"], len(r["components"]),
                                                        " | ".join(cells), strings, restored))
        totals[r["identity"]]["new strings"] += r["new_strings"]
    for identity, t in sorted(totals.items()):
        out.write("| **all %d** | %s | %d | %s | %d | %d of %d |\n" % (
            t["mods"], identity, t["components"], " | ".join(str(t[k]) for k in KINDS),
            t["new strings"], t["restored"], t["mods"]))

    out.write("\nWhere components stop (components per reason, all games):\n\n")
    reasons = collections.Counter()
    games_of = collections.defaultdict(set)
    for r in results:
        for kind, detail in r["outcomes"].values():
            if kind in ("parsed-only", "undefined", "failed"):
                key = "%s: %s" % (kind, detail)
                reasons[key] += 1
                games_of[key].add(r["identity"])
    for key, n in reasons.most_common(details and 1000 or 25):
        out.write("%4d  %s  (%s)\n" % (n, key, " ".join(sorted(games_of[key]))))

    out.write("\nSkip messages (components, all games):\n\n")
    skips = collections.Counter()
    for r in results:
        for kind, detail in r["outcomes"].values():
            if kind == "skipped":
                skips["%s: %s" % (r["mod"], detail)] += 1
    for key, n in sorted(skips.items()):
        out.write("%4d  %s\n" % (n, key))

    if details:
        for r in results:
            out.write("\n%s on %s (%s)\n" % (r["mod"], r["identity"], r["tp2"]))
            for number, name, _ in r["components"]:
                kind, detail = r["outcomes"][number]
                out.write("  %3d %-12s %s%s\n" % (number, kind, name[:60], (": " + detail) if detail else ""))
            for p in r["problems"]:
                out.write("  not restored: %s\n" % p)
            if r["extra_dirs"]:
                out.write("  directories left (empty): %s\n" % " ".join(r["extra_dirs"]))

    for r in results:
        c = collections.Counter(kind for kind, _ in r["outcomes"].values())
        out.write("RESULT identity=%s mod=%s components=%d installed=%d skipped=%d parsed_only=%d "
                  "undefined=%d failed=%d unchosen=%d not_run=%d restored=%d new_strings=%d not_utf8=%d "
                  "tra_changed=%d\n" % (
                      r["identity"], r["mod"], len(r["components"]), c["installed"], c["skipped"],
                      c["parsed-only"], c["undefined"], c["failed"], c["unchosen"], c["not run"],
                      0 if r["problems"] else 1, r["new_strings"], r["not_utf8"], len(r["tra_changed"])))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tavik", default=os.path.join(ROOT, "build", "tavik"))
    ap.add_argument("--shared", default=os.environ.get("TAVIK_SHARED", os.path.join(ROOT, "..", "shared")))
    ap.add_argument("--identity", default="tob,bg2ee", help="comma-separated game identities")
    ap.add_argument("--mod", action="append", help="only this mod (repeatable)")
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("--timeout", type=int, default=600, help="seconds per run of the program")
    ap.add_argument("--keep", help="keep each game directory (and the runs' output) below this directory")
    ap.add_argument("--details", action="store_true", help="every component's outcome")
    opts = ap.parse_args()

    generator = os.path.join(opts.shared, "tools", "make_mod_game.py")
    if not os.path.isfile(generator) or not os.path.isdir(os.path.join(opts.shared, "mods")):
        fail("no mods or game generator in %s" % opts.shared)
    if not os.access(opts.tavik, os.X_OK):
        fail("no program at %s (build it first)" % opts.tavik)
    opts.tavik = os.path.abspath(opts.tavik)
    mods = sorted(d for d in os.listdir(os.path.join(opts.shared, "mods"))
                  if os.path.isdir(os.path.join(opts.shared, "mods", d)))
    if opts.mod:
        unknown = set(opts.mod) - set(mods)
        if unknown:
            fail("no such mod: " + " ".join(sorted(unknown)))
        mods = [m for m in mods if m in opts.mod]
    if opts.keep:
        os.makedirs(opts.keep, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="tavik-real-mods-") as work:
        opts.work = work
        games = []
        for identity in opts.identity.split(","):
            d = os.path.join(work, "game-" + identity)
            p = subprocess.run([sys.executable, generator, "--identity", identity, d],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if p.returncode != 0:
                fail("generating the %s game failed: %s" % (identity, p.stderr.decode(errors="replace")))
            games.append({"identity": identity, "dir": d, "snapshot": snapshot(d)})
        jobs = [(g, m) for g in games for m in mods]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
            results = list(pool.map(lambda job: one_mod(opts, *job), jobs))
    report(results, opts.details, sys.stdout)
    return 0 if all(not r["problems"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
