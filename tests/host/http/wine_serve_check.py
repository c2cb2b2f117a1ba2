#!/usr/bin/env python3
"""qe-host.exe serve under wine, checked from the Linux side with the tools a
Windows test program cannot use there: the OpenAPI validators on the served
/openapi.json and a headless Chromium on /docs.

Usage: wine_serve_check.py WINE_RUN QE_HOST_EXE PLUGIN_DLL NPM_VALIDATOR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, file=sys.stderr)


def validate(document):
    validators = 0
    has_python = subprocess.run([sys.executable, "-c", "import openapi_spec_validator"],
                                capture_output=True).returncode == 0
    if has_python:
        validators += 1
        run = subprocess.run([sys.executable, "-m", "openapi_spec_validator", document],
                             capture_output=True, text=True, timeout=120)
        check(run.returncode == 0, "openapi-spec-validator:\n" + run.stdout + run.stderr)
    if os.access(npm_validator, os.X_OK):
        validators += 1
        run = subprocess.run([npm_validator, document], capture_output=True, text=True,
                             timeout=120)
        check(run.returncode == 0 and '"valid": true' in run.stdout,
              "validate-api:\n" + run.stdout + run.stderr)
    check(validators > 0, "no OpenAPI validator: neither openapi-spec-validator nor validate-api")


def rendered_page(url, folder):
    chromium = os.environ.get("QE_CHROMIUM") or shutil.which("chromium")
    if not chromium:
        check(False, "no chromium on PATH: ./test.sh installs Debian's chromium")
        return ""
    arguments = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + os.path.join(folder, "profile"),
                 "--virtual-time-budget=5000"]
    if os.geteuid() == 0:
        arguments.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    run = subprocess.run(arguments + ["--dump-dom", url], capture_output=True, text=True,
                         timeout=90)
    check(run.returncode == 0, "chromium: " + run.stderr)
    return run.stdout


wine_run, tool, plugin, npm_validator = sys.argv[1:5]
folder = tempfile.mkdtemp(prefix="qe-wine-serve-")
lock = os.path.join(folder, "qe-host.lock")
out_path = os.path.join(folder, "out.txt")
# The Windows server stops at the end of its standard input: the pipe is its stop.
with open(out_path, "wb") as out:
    server = subprocess.Popen([wine_run, tool, "serve", "--plugin", plugin], cwd=folder,
                              stdin=subprocess.PIPE, stdout=out)
try:
    info = None
    deadline = time.monotonic() + 60
    while info is None and time.monotonic() < deadline and server.poll() is None:
        try:
            with open(lock) as file:
                text = file.read()
            if text.endswith("\n"):
                info = json.loads(text)
        except OSError:
            pass
        time.sleep(0.05)
    if info is None:
        server.kill()
        server.wait()
        with open(out_path) as file:
            sys.exit("no lock file from qe-host serve:\n" + file.read())

    base = "http://127.0.0.1:%d" % info["port"]
    request = urllib.request.Request(base + "/openapi.json",
                                     headers={"Authorization": "Bearer " + info["token"]})
    with urllib.request.urlopen(request, timeout=30) as answer:
        check(answer.status == 200, "GET /openapi.json: %d" % answer.status)
        body = answer.read()
    document = os.path.join(folder, "openapi.json")
    with open(document, "wb") as file:
        file.write(body)
    validate(document)

    # Every operation the document lists is on the rendered page.
    page = rendered_page("http://qe-host:%s@127.0.0.1:%d/docs" % (info["token"], info["port"]),
                         folder)
    check('class="swagger-ui"' in page, "/docs: no Swagger UI:\n" + page)
    check("Failed to load API definition" not in page, "/docs: the definition did not load")
    for path, operations in json.loads(body).get("paths", {}).items():
        check('data-path="%s"' % path in page, "/docs: no " + path)
        for operation in operations.values():
            if isinstance(operation, dict) and "operationId" in operation:
                check(">%s<" % operation["operationId"] in page,
                      "/docs: no " + operation["operationId"])
finally:
    server.stdin.close()
    try:
        status = server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
        status = server.wait()
check(status == 0, "qe-host serve exited with %d" % status)
check(not os.path.exists(lock), "the lock file outlived the server")
with open(out_path) as file:
    check("qe-host serve: stopped" in file.read(), "qe-host serve did not say it stopped")
shutil.rmtree(folder, ignore_errors=True)
if failures:
    sys.exit("%d check(s) failed" % len(failures))
print("qe-host.exe serve under wine: /openapi.json valid, /docs rendered, stopped cleanly")
