"""What Home Assistant shows for one discovered entity, from its discovery
payload and the retained payloads of the topics it names, by the rules of
Home Assistant's MQTT integration: availability (one availability_topic, or
a list with value templates, all or any of them), then the state template,
whose "None" is unknown and whose empty result is ignored (the number shown
before stays). Templates run in Jinja2, with `value` and `value_json`, as
there.

    ha_entity.py PORT CAFILE CONFIG_TOPIC

Prints "unavailable", "unknown", "ignored" or the state.
"""
import json
import subprocess
import sys

import jinja2.sandbox

port, cafile, config_topic = sys.argv[1:4]
env = jinja2.sandbox.SandboxedEnvironment()


def retained(topic):
    run = subprocess.run(
        ["mosquitto_sub", "-h", "127.0.0.1", "-p", port, "--cafile", cafile, "-u", "watcher",
         "-P", "watcher-secret", "-t", topic, "--retained-only", "-C", "1", "-W", "2", "-N"],
        capture_output=True, text=True)
    return run.stdout


def render(template, payload):
    if not template:
        return payload
    try:
        value_json = json.loads(payload)
    except ValueError:
        value_json = None
    return env.from_string(template).render(value=payload, value_json=value_json).strip()


config = json.loads(retained(config_topic) or "null")
if config is None:
    print("no entity")
    sys.exit(0)
checks = config.get("availability") or []
if "availability_topic" in config:
    checks = checks + [{"topic": config["availability_topic"]}]
verdicts = [render(c.get("value_template"), retained(c["topic"])) ==
            c.get("payload_available", "online") for c in checks]
mode = config.get("availability_mode", "latest")
if verdicts and not (any(verdicts) if mode == "any" else all(verdicts)):
    print("unavailable")
    sys.exit(0)
state = render(config.get("value_template"), retained(config["state_topic"]))
print("unknown" if state == "None" else "ignored" if state == "" else state)
