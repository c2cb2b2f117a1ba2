#!/usr/bin/env python3
"""Writes the seed programs of fuzz_eligibility (the format its Input and Run::op read) into
fuzz/seeds/fuzz_eligibility: the worlds of examples/ and the hostile query strings and bodies
the dispatcher and gatekeeper tests hold."""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "fuzz_eligibility")

# Staging bits of the first byte.
LOGGED_IN, PRACTICE, GATEKEEPER, QUEUES, SUMMONERS, COUNTS, SHUTDOWN, INVENTORY = (
    1, 2, 4, 8, 16, 32, 64, 128)
CLIENT = LOGGED_IN | PRACTICE | QUEUES | SUMMONERS | COUNTS | SHUTDOWN | INVENTORY

# Picks of Input::summonerId and Input::queueId.
ME, FRIEND, OTHER = 0, 1, 2
Q420, Q440, Q450, Q400, Q830 = 0, 1, 2, 3, 4


def text(s):
    b = s.encode() if isinstance(s, str) else s
    assert len(b) < 256
    return bytes([len(b)]) + b


ROUTES = {"v1": 0, "v2": 1, "v3": 2, "custom": 3, "complete": 4}
TYPES = {"json": 0, "msgpack": 1, "yaml": 2, "vnd": 3, "plain": 4}


def call(route, query=None, body=None, content="json", header=None):
    parts = (1 if query is not None else 0) | (2 if body is not None else 0) | (
        4 if header else 0)
    out = bytes([15, ROUTES[route], parts])
    if query is not None:
        out += text(query)
    if body is not None:
        out += bytes([TYPES[content]]) + text(body)
    if header:
        out += bytes([header[0]]) + text(header[1])
    return out


def gatekeeper_on():
    return bytes([3, 1, 1])  # the switch, a bool, true


def records(recs, timing=1):
    out = bytes([12, 1, len(recs)])
    for summoner, queue, reason, millis in recs:
        out += bytes([summoner, queue, reason, millis, 0])
    return out + bytes([timing])


def script_error(message, timing=1):
    return bytes([12, 3]) + text(message) + bytes([timing])


def nest(count):
    return bytes([19, count - 1])


SEEDS = {
    # examples/
    "below-level-local": bytes([CLIENT]) + bytes([6, 1, ME, 12]) + call(
        "v1", body='{"summonerIds":[1001],"queueIds":[420,450]}'),
    "gatekeeper-backend-failure": bytes([CLIENT | GATEKEEPER]) + script_error(
        "503 Service Unavailable") + call("v3", "summonerIds=[1001,2002]&queueIds=[420,450]"),
    "gatekeeper-switched-off": bytes([CLIENT]) + call(
        "v3", "summonerIds=[1001]&queueIds=[450,420]"),
    "logged-in-gatekeeper": bytes([CLIENT | GATEKEEPER]) + call(
        "v3", "summonerIds=[1001]&queueIds=[450,420]") + bytes([6, 0, ME, 2]) + call(
        "v3", "summonerIds=[1001]&queueIds=[420]"),
    "premade-440-size": bytes([CLIENT | GATEKEEPER]) + call(
        "v2", body='{"summonerIds":[1001,2002,3003,42],"queueIds":[440]}'),
    "shutdown-custom-games": bytes([CLIENT]) + bytes([9, 4, 1]) + call(
        "custom", "teamSize=5&pickMode=x") + bytes([9, 5]) + call("custom", "teamSize=-1"),
    # the gatekeeper's answers
    "merge-and-drop": bytes([CLIENT | GATEKEEPER]) + records(
        [(ME, Q420, 0, 0), (FRIEND, Q420, 0, 1), (ME, Q420, 1, 0), (ME, 9, 10, 2)]) + call(
        "v3", "summonerIds=[1001,2002]&queueIds=[420,440]"),
    "odd-times": bytes([CLIENT | GATEKEEPER]) + records(
        [(ME, Q440, 2, 4), (FRIEND, Q440, 2, 5), (5, 7, 11, 6)], 0) + call(
        "v3", "summonerIds=[2002,1001]&queueIds=[440,440]"),
    "undecodable-then-many": bytes([CLIENT | GATEKEEPER]) + bytes([12, 4, 2]) + bytes(
        [4, 0x90]) + call("v3", "summonerIds=[1001,2002]&queueIds=[1000,1001,1002]"),
    "rebuild-nested": bytes([CLIENT | GATEKEEPER]) + nest(2) + call(
        "v3", "summonerIds=[1001]&queueIds=[420]") + bytes([6, 0, ME, 3]) + call(
        "v3", "summonerIds=[1001]&queueIds=[450]"),
    "logout-nested": bytes([CLIENT | GATEKEEPER]) + bytes([6, 0, ME, 2]) + nest(1) + call(
        "v3", "summonerIds=[1001]&queueIds=[420,440]") + bytes([1]) + call(
        "v3", "summonerIds=[1001]&queueIds=[420]"),
    "mangled-queues": bytes([CLIENT | GATEKEEPER]) + bytes([10, 3, 8, 1, 0, 5, 5]) + b"hello" + call(
        "v3", "summonerIds=[1001]&queueIds=[420]"),
    "before-queues": bytes([LOGGED_IN | GATEKEEPER]) + call(
        "v3", "summonerIds=[1001]&queueIds=[]") + call("complete"),
    # the dispatcher's hostile inputs
    "query-index-hex": bytes([CLIENT]) + call("v3", "summonerIds.0x10=1&queueIds.0=420"),
    "query-index-bad": bytes([CLIENT]) + call("v3", "summonerIds.1a=1&queueIds=[420]"),
    "query-index-range": bytes([CLIENT]) + call("v3", "summonerIds.2147483648=1"),
    "query-trailing-amp": bytes([CLIENT]) + call("v3", "summonerIds=[1]&queueIds=[420]&"),
    "query-percent": bytes([CLIENT]) + call("custom", "teamSize=%35&pickMode=%41%2b+b%"),
    "query-json-yaml": bytes([CLIENT]) + call("v3", "summonerIds=---%0A- 1&queueIds=[420,"),
    "body-msgpack-extra": bytes([CLIENT]) + call(
        "v1", body=b"\x82\xabsummonerIds\x91\x01\xa8queueIds\x91\xcd\x01\xa4\xc0\xc0",
        content="msgpack"),
    "body-yaml": bytes([CLIENT | GATEKEEPER]) + call(
        "v2", body="summonerIds: [1001]\nqueueIds: [420, 450]\n", content="yaml"),
    "body-plain": bytes([CLIENT]) + call("v1", body="{}", content="plain"),
    "body-deep": bytes([CLIENT]) + call("v1", body="[" * 200, content="json"),
    "header-argument": bytes([CLIENT]) + call(
        "v3", "queueIds=[420]", header=(0, "[1001]")),
}

os.makedirs(OUT, exist_ok=True)
for name, program in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(program)
print(len(SEEDS), "seeds in", OUT)
