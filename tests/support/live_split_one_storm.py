#!/usr/bin/env python3
"""Strangers at the LiveSplit One server's door, for tests.

First it opens --half-open connections and keeps them open: half of them send nothing, half
send the first half of an upgrade request. Then it makes --refused WebSocket upgrade requests,
--parallel at a time, each from an origin of its own (https://stranger-N.example), and reads
each answer to its end. Finally it prints one JSON line and exits, closing everything:

  {"refused_403": N, "other": [the first few other answers], "half_open": N, "seconds": S}

Plain sockets, not a WebSocket library: the requests are what a browser's page would send.
"""
import argparse
import asyncio
import json
import time


def upgrade_request(port, origin):
    return (
        "GET / HTTP/1.1\r\n"
        f"Host: 127.0.0.1:{port}\r\n"
        "Upgrade: websocket\r\n"
        "Connection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n"
        f"Origin: {origin}\r\n"
        "\r\n"
    ).encode()


async def refused_handshake(port, n, answers):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        writer.write(upgrade_request(port, f"https://stranger-{n}.example"))
        await writer.drain()
        answer = await asyncio.wait_for(reader.read(), timeout=30)
    except (OSError, asyncio.TimeoutError) as e:
        answer = f"error: {e!r}".encode()
    finally:
        writer.close()
    answers.append(answer.split(b"\r\n", 1)[0].decode(errors="replace"))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--half-open", type=int, default=200)
    parser.add_argument("--refused", type=int, default=1000)
    parser.add_argument("--parallel", type=int, default=8)
    args = parser.parse_args()
    began = time.monotonic()

    held = []
    for n in range(args.half_open):
        reader, writer = await asyncio.open_connection("127.0.0.1", args.port)
        if n % 2 == 1:
            request = upgrade_request(args.port, "https://one.livesplit.org")
            writer.write(request[: len(request) // 2])
        held.append(writer)

    answers = []
    queue = list(range(args.refused))

    async def worker():
        while queue:
            await refused_handshake(args.port, queue.pop(), answers)

    await asyncio.gather(*(worker() for _ in range(args.parallel)))

    refused = sum(1 for a in answers if a == "HTTP/1.1 403 Forbidden")
    others = [a for a in answers if a != "HTTP/1.1 403 Forbidden"]
    print(json.dumps({"refused_403": refused, "other": others[:5], "half_open": len(held),
                      "seconds": round(time.monotonic() - began, 3)}), flush=True)
    for writer in held:
        writer.close()


if __name__ == "__main__":
    asyncio.run(main())
