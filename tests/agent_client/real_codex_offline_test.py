#!/usr/bin/python3
"""Drives the real Codex CLI (app-server mode) against the loopback mock model server, offline,
through a full text turn, a streamed turn, a kestrin dynamic tool call, a command approval, a
transient model error, and steer plus interrupt on a slow turn, all on one thread.

With KESTRIN_RECORD_FIXTURES=<folder> the traffic of each scenario is saved there as
<scenario>.jsonl, one {"dir": "out"|"in", "msg": {...}} object per line, for the fake peer.
"""
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KESTRIN_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "fakes"))
from app_server_client import AppServerClient  # noqa: E402

# Codex answers the handshake in well under a second; a turn against the mock in a few seconds.
# These bounds only stop a broken run from hanging the suite.
HANDSHAKE_TIMEOUT = 30
TURN_TIMEOUT = 60

GRANULAR = {"granular": {"sandbox_approval": True, "rules": True, "skill_approval": True,
                         "request_permissions": True, "mcp_elicitations": True}}
TOOLS = [
    {"name": "foreground_app", "namespace": "kestrin",
     "description": "Returns the frontmost application.",
     "inputSchema": {"type": "object", "properties": {}, "additionalProperties": False}},
    {"name": "memory_write", "namespace": "kestrin",
     "description": "Writes a memory file.",
     "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}},
                     "required": ["text"], "additionalProperties": False}},
]


def method(m):
    return m.get("method")


class RealCodexOffline(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.record = os.environ.get("KESTRIN_RECORD_FIXTURES")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cwd = cls.tmp.name
        cls.model_log = os.path.join(cls.tmp.name, "model-requests.jsonl")
        env = dict(os.environ, KESTRIN_MOCK_MODEL_LOG=cls.model_log, KESTRIN_CODEX_STREAM_RETRIES="1",
                   KESTRIN_CODEX_STDERR=os.path.join(cls.tmp.name, "codex-stderr.txt"))
        cls.client = AppServerClient(
            ["bash", os.path.join(SOURCE, "scripts", "run-codex-offline.sh"), "app-server"], env=env)
        cls.mark = 0
        c = cls.client
        init_id = c.request("initialize", {
            "clientInfo": {"name": "kestrin", "title": "Kestrin", "version": "0.1.0"},
            "capabilities": {"experimentalApi": True}})
        c.read_until(lambda m: m.get("id") == init_id, HANDSHAKE_TIMEOUT)
        c.send({"method": "initialized"})
        start_id = c.request("thread/start", {
            "cwd": cls.cwd, "approvalPolicy": GRANULAR, "approvalsReviewer": "user",
            "dynamicTools": TOOLS,
            "developerInstructions": "You are Kestrin's agent. Keep answers short."})
        seen = c.read_until(lambda m: m.get("id") == start_id, HANDSHAKE_TIMEOUT)
        reply = seen[-1]
        assert "error" not in reply, reply
        cls.thread_id = reply["result"]["thread"]["id"]
        cls.save("handshake")

    @classmethod
    def tearDownClass(cls):
        rc = cls.client.close()
        cls.tmp.cleanup()
        assert rc == 0 or rc == -15 or rc == 143, f"codex wrapper exited with {rc}"

    @classmethod
    def save(cls, name):
        traffic = cls.client.traffic[cls.mark:]
        cls.mark = len(cls.client.traffic)
        if not cls.record:
            return
        os.makedirs(cls.record, exist_ok=True)
        with open(os.path.join(cls.record, name + ".jsonl"), "w", encoding="utf-8") as f:
            for direction, line in traffic:
                f.write(json.dumps({"dir": direction, "msg": json.loads(line)}) + "\n")

    def start_turn(self, text):
        return self.client.request("turn/start", {
            "threadId": self.thread_id, "cwd": self.cwd, "model": "gpt-5.5",
            "input": [{"type": "text", "text": text, "text_elements": []}],
            "approvalPolicy": GRANULAR, "approvalsReviewer": "user",
            "sandboxPolicy": {"type": "readOnly"}})

    def run_turn(self, text, on_request=None):
        """Runs one turn to turn/completed; answers server requests with on_request."""
        self.start_turn(text)
        deltas = []
        messages = []

        def handle(m):
            messages.append(m)
            if method(m) == "item/agentMessage/delta":
                deltas.append(m["params"]["delta"])
            elif "id" in m and "method" in m:
                self.assertIsNotNone(on_request, f"unexpected server request {m}")
                self.client.reply(m["id"], on_request(m))
        self.client.read_until(lambda m: method(m) == "turn/completed", TURN_TIMEOUT, handle)
        return "".join(deltas), messages

    def test_1_text_turn(self):
        text, messages = self.run_turn("hello from kestrin")
        started = next(m for m in messages if method(m) == "turn/started")
        self.assertEqual(started["params"]["threadId"], self.thread_id)
        self.assertIsInstance(started["params"]["turn"]["id"], str)
        self.assertEqual(text, "Echo: hello from kestrin")
        self.assertEqual(messages[-1]["params"]["turn"]["status"], "completed")
        self.save("text-turn")

    def test_2_streamed_turn(self):
        text, messages = self.run_turn("stream one two three")
        self.assertEqual(text, "one two three")
        self.assertEqual(sum(1 for m in messages if method(m) == "item/agentMessage/delta"), 3)
        self.save("streamed-turn")

    def test_3_dynamic_tool_call(self):
        calls = []

        def answer(m):
            self.assertEqual(method(m), "item/tool/call")
            calls.append(m["params"])
            return {"success": True, "contentItems": [{"type": "inputText", "text": "Editor is frontmost"}]}
        text, messages = self.run_turn("tool foreground_app {}", answer)
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0]["namespace"], "kestrin")
        self.assertEqual(calls[0]["tool"], "foreground_app")
        self.assertIsInstance(calls[0]["callId"], str)
        self.assertEqual(calls[0]["arguments"], {})
        self.assertEqual(text, "Tool said: Editor is frontmost")
        self.assertEqual(messages[-1]["params"]["turn"]["status"], "completed")
        self.save("tool-call-turn")

    def test_4_command_approval(self):
        # Accepting lets the command run and the turn go on; cancelling ends the turn.
        for decision, status, name in (("accept", "completed", "approval-accepted-turn"),
                                       ("cancel", "interrupted", "approval-cancelled-turn")):
            with self.subTest(decision=decision):
                approvals = []

                def answer(m):
                    self.assertEqual(method(m), "item/commandExecution/requestApproval")
                    approvals.append(m["params"])
                    return {"decision": decision}
                text, messages = self.run_turn(f"approve echo approved-by-{decision}", answer)
                self.assertEqual(len(approvals), 1)
                self.assertIn(f"echo approved-by-{decision}", json.dumps(approvals[0]))
                self.assertEqual(messages[-1]["params"]["turn"]["status"], status)
                if decision == "accept":
                    self.assertIn("approved-by-accept", text)
                self.save(name)

    def test_5_model_errors(self):
        # A broken-off stream is retried (one stream retry is configured); an HTTP 500 is not.
        text, messages = self.run_turn("transient hiccup")
        errors = [m["params"] for m in messages if method(m) == "error"]
        self.assertEqual(len(errors), 1)
        self.assertTrue(errors[0]["willRetry"])
        self.assertEqual(text, "Echo: transient hiccup")
        self.assertEqual(messages[-1]["params"]["turn"]["status"], "completed")
        self.save("transient-error-turn")

        text, messages = self.run_turn("fail please")
        errors = [m["params"] for m in messages if method(m) == "error"]
        self.assertTrue(errors)
        self.assertFalse(errors[-1]["willRetry"])
        self.assertEqual(text, "")
        self.assertEqual(messages[-1]["params"]["turn"]["status"], "failed")
        self.save("failed-turn")

    def test_6_steer_and_interrupt(self):
        c = self.client
        turn_request = self.start_turn("slow 20")
        seen = c.read_until(lambda m: method(m) == "item/agentMessage/delta", TURN_TIMEOUT)
        turn_id = next(m for m in seen if method(m) == "turn/started")["params"]["turn"]["id"]
        steer_id = c.request("turn/steer", {
            "threadId": self.thread_id, "expectedTurnId": turn_id,
            "input": [{"type": "text", "text": "also mention the weather", "text_elements": []}]})
        bad_steer_id = c.request("turn/steer", {
            "threadId": self.thread_id, "expectedTurnId": "no-such-turn",
            "input": [{"type": "text", "text": "ignored", "text_elements": []}]})
        replies = {}

        def keep(m):
            if m.get("id") in (steer_id, bad_steer_id) and "method" not in m:
                replies[m["id"]] = m
        c.read_until(lambda m: steer_id in replies and bad_steer_id in replies, TURN_TIMEOUT, keep)
        self.assertIn("result", replies[steer_id])
        self.assertIn("error", replies[bad_steer_id])
        interrupt_id = c.request("turn/interrupt", {"threadId": self.thread_id, "turnId": turn_id})
        done = c.read_until(lambda m: method(m) == "turn/completed", TURN_TIMEOUT)
        self.assertNotEqual(done[-1]["params"]["turn"]["status"], "completed")
        self.assertTrue(any(m.get("id") == interrupt_id and "result" in m for m in done))
        self.assertNotEqual(turn_request, interrupt_id)
        self.save("steer-interrupt-turn")


if __name__ == "__main__":
    unittest.main(verbosity=2)
