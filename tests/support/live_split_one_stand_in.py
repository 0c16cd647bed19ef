#!/usr/bin/env python3
"""A stand-in for LiveSplit One's "Connect to Server", for tests.

It connects to the program's WebSocket server, answers each command as LiveSplit One does,
and records every message it gets in a file, one line each: "<monotonic seconds> <message>".
It reconnects one second after the server ends a connection (LiveSplit One's user would click
again), unless --once.

Its timer follows livesplit-core (src/timing/timer/mod.rs, src/networking/server_protocol.rs,
src/event.rs) and LiveSplit One (src/ui/LSOCommandSink.ts, src/api/LiveSplitServer.ts): an
attempt starts with game time uninitialized and unpaused; pauseGameTime, resumeGameTime and
initializeGameTime without an attempt are answered NoRunInProgress and change nothing; a reset
ends the attempt and its pause; while a menu or dialog is open (locked) every command is answered
Busy and dropped. A command's event ({"event": "GameTimePaused"}) is sent before its reply, as
LiveSplit One sends events at once and replies in turn; the runner's own start, split and reset
push Started, Splitted and Reset.

The runner acts through standard input, one word a line, applied when read: start, split,
reset, lock (a menu opens), unlock (it closes). Each is recorded as "<seconds> runner <word>";
a split as "<seconds> split <real seconds> <game seconds or ->".

Modes (what the timer does after --after commands, default 0):
  normal      answers every command as the timer above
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
        self.attempt = None  # {"start", "loading_times", "paused_at"}
        self.locked = False

    def current(self, now):
        a = self.attempt
        real = now - a["start"]
        if a["paused_at"] is not None:
            game = a["paused_at"]
        elif a["loading_times"] is not None:
            game = real - a["loading_times"]
        else:
            game = None
        return real, game

    def apply(self, message, now):
        """The reply and the event (or None) of a command from the server."""
        command = message.get("command")
        if self.locked:
            return {"error": {"code": "Busy"}}, None
        if command == "getCurrentTime":
            # Answered without an attempt too: the offset, zero.
            real, game = self.current(now) if self.attempt is not None else (0.0, 0.0)
            if message.get("timingMethod") == "RealTime":
                game = real
            return {"success": None if game is None else complete_time(game)}, None
        if command not in ("pauseGameTime", "resumeGameTime", "initializeGameTime", "setGameTime"):
            return {"error": {"code": "InvalidCommand"}}, None
        a = self.attempt
        if a is None:
            return {"error": {"code": "NoRunInProgress"}}, None
        real, game = self.current(now)
        if command == "pauseGameTime":
            if a["paused_at"] is not None:
                return {"error": {"code": "GameTimeAlreadyPaused"}}, None
            a["paused_at"] = game if game is not None else real
            return {"success": None}, "GameTimePaused"
        if command == "resumeGameTime":
            if a["paused_at"] is None:
                return {"error": {"code": "GameTimeNotPaused"}}, None
            a["loading_times"] = real - game
            a["paused_at"] = None
            return {"success": None}, "GameTimeResumed"
        if command == "setGameTime":
            time_ = parse_time(message.get("time", ""))
            if a["paused_at"] is not None:
                a["paused_at"] = time_
            a["loading_times"] = real - time_
            return {"success": None}, "GameTimeSet"
        if a["loading_times"] is not None:
            return {"error": {"code": "GameTimeAlreadyInitialized"}}, None
        a["loading_times"] = 0.0
        return {"success": None}, "GameTimeInitialized"

    def runner(self, word, now, path):
        """The runner's hot-key or menu; the event it pushes, if any."""
        if word == "lock":
            self.locked = True
            return None
        if word == "unlock":
            self.locked = False
            return None
        if word == "start":
            if self.attempt is not None:
                return None
            self.attempt = {"start": now, "loading_times": None, "paused_at": None}
            return "Started"
        if word == "split":
            if self.attempt is None:
                return None
            real, game = self.current(now)
            record(path, f"split {real:.6f} {'-' if game is None else f'{game:.6f}'}")
            return "Splitted"
        if word == "reset":
            if self.attempt is None:
                return None
            self.attempt = None
            return "Reset"
        return None


def complete_time(seconds):
    """As livesplit-core's Complete formatter: [-][D.]HH:MM:SS.fffffff."""
    sign = "-" if seconds < 0 else ""
    seconds = abs(seconds)
    minutes, secs = divmod(seconds, 60)
    hours, minutes = divmod(int(minutes), 60)
    days, hours = divmod(hours, 24)
    day = f"{days}." if days else ""
    return f"{sign}{day}{hours:02}:{minutes:02}:{secs:010.7f}"


def parse_time(text):
    """Seconds from [-][[H:]M:]S[.f], as livesplit-core's TimeSpan parser reads them."""
    sign = -1.0 if text.startswith("-") else 1.0
    total = 0.0
    for part in text.lstrip("-").split(":"):
        total = total * 60 + float(part)
    return sign * total


def record(path, text):
    with open(path, "a") as out:
        out.write(f"{time.monotonic():.6f} {text}\n")


async def session(args, timer, link):
    options = {"max_size": None, "host": "127.0.0.1", "port": args.port}
    if args.origin is not None:
        options["origin"] = args.origin
    async with websockets.connect(f"ws://{args.host}:{args.port}", **options) as ws:
        record(args.record, "open")
        link["ws"] = ws
        commands = 0
        try:
            async for message in ws:
                record(args.record, message)
                commands += 1
                command = json.loads(message)
                mode = args.mode if commands > args.after else "normal"
                if mode == "normal":
                    reply, event = timer.apply(command, time.monotonic())
                    if event is not None:
                        await ws.send(json.dumps({"event": event}))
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
        finally:
            link["ws"] = None
        record(args.record, f"closed {ws.close_code}")


async def runner(args, timer, link):
    """The runner's words from standard input, each applied when read."""
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            return
        word = line.decode().strip()
        now = time.monotonic()
        record(args.record, f"runner {word}")
        ws = link.get("ws")
        if word == "leave":
            # The page is closed: a browser ends its WebSocket with 1001, "going away" (RFC 6455,
            # 7.4.1), after everything it sent before, the answers included.
            if ws is not None:
                await ws.close(code=1001)
            continue
        event = timer.runner(word, now, args.record)
        if event is not None and ws is not None:
            try:
                await ws.send(json.dumps({"event": event}))
            except websockets.ConnectionClosed:
                pass


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--after", type=int, default=0)
    parser.add_argument("--once", action="store_true")
    parser.add_argument("--origin")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--started", action="store_true", help="an attempt runs from the start")
    args = parser.parse_args()
    timer = Timer()
    if args.started:
        timer.attempt = {"start": time.monotonic(), "loading_times": None, "paused_at": None}
    link = {"ws": None}
    asyncio.get_running_loop().create_task(runner(args, timer, link))
    while True:
        try:
            await session(args, timer, link)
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
