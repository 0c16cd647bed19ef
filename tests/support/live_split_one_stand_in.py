#!/usr/bin/env python3
"""A stand-in for LiveSplit One's "Connect to Server", for tests.

It connects to the program's WebSocket server, answers each command as LiveSplit One does,
keeps a game-time clock that pauses and resumes on the commands, and records every message it
gets in a file, one line each: "<monotonic seconds> <message>". It reconnects one second after
the server ends a connection (LiveSplit One's user would click again), unless --once.

Modes (what the timer does after --after commands, default 0):
  normal      answers every command; an event message goes before every other reply
  no-run      answers every command with the error NoRunInProgress (no attempt running)
  not-json    answers with text that is not JSON
  unexpected  answers with JSON that is neither a reply nor an event
  binary      answers with a binary message
  huge        answers with a text message of 1 MiB
  silent      never answers
When the connection ends, the line "<seconds> closed <code>" is recorded; a handshake the
server answers with another status than 101 is recorded as "<seconds> refused <status>", one
it ends without a valid HTTP answer as "<seconds> failed".

--origin sends an Origin header as a browser's page would (none by default, as a native
client); --host names the server in the Host header (and the URI) while the connection still
goes to 127.0.0.1, as after a DNS rebinding.
"""
import argparse
import asyncio
import json
import sys
import time

import websockets


class Timer:
    def __init__(self):
        self.paused = False

    def apply(self, command):
        if command == "pauseGameTime":
            if self.paused:
                return {"error": {"code": "GameTimeAlreadyPaused"}}
            self.paused = True
            return {"success": None}
        if command == "resumeGameTime":
            if not self.paused:
                return {"error": {"code": "GameTimeNotPaused"}}
            self.paused = False
            return {"success": None}
        return {"error": {"code": "UnknownCommand"}}


def record(path, text):
    with open(path, "a") as out:
        out.write(f"{time.monotonic():.6f} {text}\n")


async def session(args, timer):
    options = {"max_size": None, "host": "127.0.0.1", "port": args.port}
    if args.origin is not None:
        options["origin"] = args.origin
    async with websockets.connect(f"ws://{args.host}:{args.port}", **options) as ws:
        record(args.record, "open")
        commands = 0
        try:
            async for message in ws:
                record(args.record, message)
                commands += 1
                command = json.loads(message).get("command")
                mode = args.mode if commands > args.after else "normal"
                if mode == "normal":
                    reply = timer.apply(command)
                    if commands % 2 == 0:
                        await ws.send(json.dumps({"event": "GameTimePaused" if timer.paused else "GameTimeResumed"}))
                    await ws.send(json.dumps(reply))
                elif mode == "no-run":
                    await ws.send(json.dumps({"error": {"code": "NoRunInProgress"}}))
                elif mode == "not-json":
                    await ws.send("success")
                elif mode == "unexpected":
                    await ws.send(json.dumps({"hello": "world"}))
                elif mode == "binary":
                    await ws.send(b"\x00\x01")
                elif mode == "huge":
                    await ws.send("x" * (1 << 20))
                elif mode == "silent":
                    pass
        except websockets.ConnectionClosed:
            pass
        record(args.record, f"closed {ws.close_code}")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--after", type=int, default=0)
    parser.add_argument("--once", action="store_true")
    parser.add_argument("--origin")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    timer = Timer()
    while True:
        try:
            await session(args, timer)
        except websockets.InvalidStatusCode as e:
            record(args.record, f"refused {e.status_code}")
        except websockets.InvalidHandshake:
            record(args.record, "failed")
        except (OSError, websockets.ConnectionClosed):
            pass
        if args.once:
            return
        await asyncio.sleep(1.0)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
