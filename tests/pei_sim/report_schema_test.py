#!/usr/bin/env python3
"""The JSON reports of pei-sim against their schema (docs/report.schema.json).

Runs `pei-sim run --json` for every scenario file under scenarios/ and
tests/pei_sim/findings/ (with --fail-on all, so that the exit status is
checked against the findings too) and `pei-sim sweep --json` on two boards,
and validates each document with jsonschema. Then shows that the check
bites: documents broken on purpose (a field missing, one of the wrong type,
an unknown kind of finding, a field the schema does not know) must fail.

usage: report_schema_test.py PEI_SIM SCHEMA SOURCE_DIR WORK_DIR
"""
import copy
import json
import pathlib
import subprocess
import sys

import jsonschema

checks = []  # (what, ok)


def check(what, ok, detail=""):
    print(("ok      " if ok else "FAILED  ") + what + (": " + detail if detail and not ok else ""))
    checks.append((what, ok))


def errors_of(validator, doc):
    return sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))


def first_error(validator, doc):
    errors = errors_of(validator, doc)
    if not errors:
        return ""
    best = jsonschema.exceptions.best_match(errors)
    return "/".join(str(p) for p in best.absolute_path) + ": " + best.message[:300]


def run(pei_sim, args, out):
    result = subprocess.run([pei_sim, *args, "--json", str(out)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=False)
    return result.returncode, result.stderr


def main():
    pei_sim, schema_path, source, work = sys.argv[1:5]
    source = pathlib.Path(source)
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    schema = json.loads(pathlib.Path(schema_path).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    documents = {}
    scenarios = sorted((source / "scenarios").glob("*.toml")) + sorted(
        (source / "tests" / "pei_sim" / "findings").glob("*.toml"))
    check("scenario files found", len(scenarios) > 0)
    for scenario in scenarios:
        out = work / (scenario.parent.name + "-" + scenario.stem + ".json")
        code, err = run(pei_sim, ["run", str(scenario), "--fail-on", "all"], out)
        doc = json.loads(out.read_text())
        documents[scenario.stem] = doc
        what = "run " + str(scenario.relative_to(source))
        check(what + " matches the schema", validator.is_valid(doc), first_error(validator, doc))
        expected = 1 if doc["findings"] else 0
        check(what + " exits " + str(expected), code == expected, "exit " + str(code) + ": " + err)
        check(what + " counts every finding as failing under --fail-on all",
              doc["failing"] == len(doc["findings"]))

    for args, name in ((["sweep"], "sweep-default"),
                       (["sweep", str(source / "scenarios" / "both-controllers.toml"), "--boot-mode", "s4"],
                        "sweep-both-s4")):
        out = work / (name + ".json")
        code, err = run(pei_sim, args, out)
        doc = json.loads(out.read_text())
        documents[name] = doc
        check(" ".join(args[:1] + args[2:]) + " matches the schema", validator.is_valid(doc),
              first_error(validator, doc))
        check(name + " exits 0", code == 0, err)

    # The check must fail on documents that break the format.
    run_doc = documents["walk-ends-on-error"]
    sweep_doc = documents["sweep-both-s4"]

    def broken(doc, change):
        doc = copy.deepcopy(doc)
        change(doc)
        return doc

    cases = [
        ("a run report without its tasks", broken(run_doc, lambda d: d.pop("tasks"))),
        ("a task status given as a bare name", broken(run_doc, lambda d: d["tasks"][0].update(status="EFI_SUCCESS"))),
        ("a finding of an unknown kind", broken(run_doc, lambda d: d["findings"][0].update(kind="timeout"))),
        ("a field the schema does not know", broken(run_doc, lambda d: d.update(warnings=[]))),
        ("a negative virtual time", broken(run_doc, lambda d: d["time"].update(totalPs=-1))),
        ("a record with one controller entry", broken(run_doc, lambda d: d["record"]["Controller"].pop())),
        ("a sweep boot without its boot time", broken(sweep_doc, lambda d: d["boots"][0].pop("bootPs"))),
        ("a sweep with the run report's format name", broken(sweep_doc, lambda d: d.update(format="pei-sim-report"))),
    ]
    for what, doc in cases:
        check("refused: " + what, not validator.is_valid(doc))

    failed = sum(1 for _, ok in checks if not ok)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
