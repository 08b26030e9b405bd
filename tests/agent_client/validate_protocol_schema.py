#!/usr/bin/python3
"""Checks every outbound message our builders produce against the JSON schema that the pinned
agent CLI generates (`codex app-server generate-json-schema --experimental`).

Usage: validate_protocol_schema.py CODEX SAMPLES_TOOL

One known difference is allowed: dynamic tool specs are sent in the flat form
{name, description, inputSchema[, namespace]}, which the agent accepts, while the generated
schema only describes typed entries ("type": "function" / "namespace"). Those entries are checked
for the flat form and removed before the rest of thread/start is validated.
"""
import copy
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

REQUESTS = "ClientRequest"
NOTIFICATIONS = "ClientNotification"


def load(folder, name):
    with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def check_flat_tool_spec(spec):
    problems = []
    allowed = {"name", "description", "inputSchema", "namespace"}
    if set(spec) - allowed:
        problems.append("unexpected members %s" % sorted(set(spec) - allowed))
    for key in ("name", "description"):
        if not isinstance(spec.get(key), str):
            problems.append("%s must be a string" % key)
    if not isinstance(spec.get("inputSchema"), dict):
        problems.append("inputSchema must be an object")
    if "namespace" in spec and not isinstance(spec["namespace"], str):
        problems.append("namespace must be a string")
    return problems


def branch_for_method(schema, method):
    """The oneOf branch of a request/notification union whose method enum names `method`."""
    for branch in schema.get("oneOf", []):
        enum = branch.get("properties", {}).get("method", {}).get("enum", [])
        if method in enum:
            scoped = dict(branch)
            scoped["definitions"] = schema.get("definitions", {})
            return scoped
    return None


def validate(schema, instance):
    validator = jsonschema.Draft7Validator(schema)
    return [
        "%s: %s" % ("/".join(str(p) for p in e.absolute_path) or "(root)", e.message)
        for e in sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path))
    ]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    codex, samples_tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="kestrin-schema-") as folder:
        # Generating the schema is offline and takes well under a second; 60 s covers a cold cache.
        subprocess.run([codex, "app-server", "generate-json-schema", "--experimental", "--out", folder],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        # The samples tool only prints; 30 s is generous.
        output = subprocess.run([samples_tool], check=True, capture_output=True, timeout=30).stdout
        lines = output.decode("utf-8").splitlines()
        failures = 0
        seen_schemas = set()
        for line in lines:
            sample = json.loads(line)
            name, schema_name, message = sample["case"], sample["schema"], sample["message"]
            seen_schemas.add(schema_name)
            errors = []
            if "jsonrpc" in message:
                errors.append("messages carry no JSON-RPC version member")
            if schema_name in (REQUESTS, NOTIFICATIONS):
                message = copy.deepcopy(message)
                params = message.get("params", {})
                if message.get("method") == "thread/start" and "dynamicTools" in params:
                    for spec in params.pop("dynamicTools"):
                        errors += ["dynamicTools: " + p for p in check_flat_tool_spec(spec)]
                union = load(folder, schema_name)
                branch = branch_for_method(union, message.get("method"))
                if branch is None:
                    errors.append("the schema has no %s with method %r" % (schema_name, message.get("method")))
                else:
                    errors += validate(branch, message)
            else:
                if set(message) != {"id", "result"} or not isinstance(message["id"], int):
                    errors.append("a reply has exactly an integer id and a result")
                errors += validate(load(folder, "JSONRPCResponse"), message)
                errors += ["result/" + e for e in validate(load(folder, schema_name), message.get("result"))]
            if errors:
                failures += 1
                print("FAIL %s (%s)" % (name, schema_name))
                for e in errors:
                    print("    " + e)
            else:
                print("ok   %s (%s)" % (name, schema_name))
        if not lines:
            print("FAIL the samples tool printed nothing")
            return 1
        print("%d samples, %d failing" % (len(lines), failures))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
