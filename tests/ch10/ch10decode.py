#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Decodes an IRIG 106 Chapter 10 recording of MIL-STD-1553 traffic, as a reader from outside
this project would: Python's standard library only, from the published packet layouts, sharing
no code with the recorder. It checks what the format promises (sync patterns, header checksums,
lengths, sequence numbers, the TMATS record first and a time packet second and then at least
once a second, packets of at most 100 ms and 512 KiB in time order), and prints the recording as
one JSON document: its setup, its time packets and every 1553 message split into its command
words, status words and data words by the message format.

    ch10decode.py FILE.ch10

Exit status 0 for a recording that follows the format, 1 with the first fault on standard error.
"""

import json
import struct
import sys

SYNC = 0xEB25
HEADER_BYTES = 24
SECONDARY_HEADER_BYTES = 12
TYPE_TMATS, TYPE_TIME, TYPE_1553 = 0x01, 0x11, 0x19
RTC_HZ = 10_000_000
MAX_PACKET_SPAN = RTC_HZ // 10          # 100 ms
MAX_1553_BODY = 512 * 1024
INTRA_PACKET_HEADER = 14

# Block status word of a 1553 message.
BSW_BUS_B = 1 << 13
BSW_ERRORS = [
    (1 << 12, "message error"),
    (1 << 10, "format error"),
    (1 << 9, "response timeout"),
    (1 << 5, "word count error"),
    (1 << 4, "sync type error"),
    (1 << 3, "invalid word"),
]
BSW_RT_TO_RT = 1 << 11
BSW_KNOWN = BSW_BUS_B | BSW_RT_TO_RT | sum(bit for bit, _ in BSW_ERRORS)
BSW_RESPONSE_TIMEOUT = 1 << 9
BSW_WORD_COUNT_ERROR = 1 << 5

BROADCAST = 31


class FormatFault(Exception):
    pass


def command_fields(word):
    return word >> 11, (word >> 10) & 1, (word >> 5) & 0x1F, word & 0x1F


def is_mode_code(word):
    return command_fields(word)[2] in (0, 31)


def bcd(value, *fields):
    """Decimal digits of `value`, each field a (lowest bit, width) pair."""
    digits = []
    for low, width in fields:
        digit = (value >> low) & ((1 << width) - 1)
        if digit > 9:
            raise FormatFault("time packet digit %d is not decimal" % digit)
        digits.append(digit)
    return digits


def decode_time(body):
    if len(body) < 10:
        raise FormatFault("time packet of %d bytes, needs 10" % len(body))
    csdw, w1, w2, w3 = struct.unpack_from("<IHHH", body)
    if (csdw >> 9) & 1:
        raise FormatFault("time packet in day-month-year format, this reader takes day of year")
    tens_ms, hundreds_ms, seconds, tens_seconds = bcd(w1, (0, 4), (4, 4), (8, 4), (12, 3))
    minutes, tens_minutes, hours, tens_hours = bcd(w2, (0, 4), (4, 3), (8, 4), (12, 2))
    days, tens_days, hundreds_days = bcd(w3, (0, 4), (4, 4), (8, 2))
    time = {
        "day": hundreds_days * 100 + tens_days * 10 + days,
        "hour": tens_hours * 10 + hours,
        "minute": tens_minutes * 10 + minutes,
        "second": tens_seconds * 10 + seconds,
        "millisecond": hundreds_ms * 100 + tens_ms * 10,
        "leapYear": bool((csdw >> 8) & 1),
        "source": csdw & 0xF,
    }
    if not (1 <= time["day"] <= 366 and time["hour"] < 24 and time["minute"] < 60
            and time["second"] < 60):
        raise FormatFault("time packet names no time of day: %r" % time)
    return time


def decode_tmats(body):
    if len(body) < 4:
        raise FormatFault("TMATS record without its channel-specific word")
    text = body[4:].decode("ascii")
    attributes = {}
    for line in text.split("\r\n"):
        if not line:
            continue
        if not line.endswith(";") or ":" not in line:
            raise FormatFault("TMATS line %r is not CODE:value;" % line)
        code, value = line[:-1].split(":", 1)
        attributes[code] = value
    if attributes.get("G\\DSI-1") != attributes.get("R-1\\ID"):
        raise FormatFault("TMATS G\\DSI-1 and R-1\\ID differ")
    count = int(attributes.get("R-1\\N", "0"))
    channels = []
    for n in range(1, count + 1):
        try:
            channels.append({
                "id": int(attributes["R-1\\TK1-%d" % n]),
                "name": attributes["R-1\\DSI-%d" % n],
                "type": attributes["R-1\\CDT-%d" % n],
                "enabled": attributes["R-1\\CHE-%d" % n] == "T",
            })
        except KeyError as missing:
            raise FormatFault("TMATS channel %d lacks %s" % (n, missing))
    return {
        "program": attributes.get("G\\PN", ""),
        "edition": attributes.get("G\\106", ""),
        "dataSource": attributes.get("G\\DSI-1", ""),
        "channels": channels,
    }


def data_words_of(word):
    """Data words a command word asks for: its word count (0 means 32); a mode code has one
    data word when its code is 16 or above."""
    _, _, subaddress, count = command_fields(word)
    if subaddress in (0, 31):
        return 1 if count >= 16 else 0
    return count or 32


def split_words(block_status, words):
    """Names the message's format and splits its words, in bus order, into commands, statuses
    and data. A word the bus never carried is not in the message. An RT answers right after the
    command(s) when it transmits, and after the data words of the bus controller when it
    receives; a status word may come after the response timeout, late, and is still a status
    word. A receiving RT does not answer a bus controller that sent a wrong number of data
    words: a timeout with a word count error."""
    if not words:
        return {"format": "none", "commands": [], "statuses": [], "data": []}
    first = words[0]
    rt, transmit, _, code = command_fields(first)
    broadcast = rt == BROADCAST
    timed_out = bool(block_status & BSW_RESPONSE_TIMEOUT)
    count_wrong = bool(block_status & BSW_WORD_COUNT_ERROR)
    commands, statuses, data = [first], [], []
    rest = list(words[1:])

    def receive(expected):
        """The BC's `expected` data words, then the receiving RT's status word."""
        if broadcast or (timed_out and count_wrong) or len(rest) <= expected:
            return rest, []
        return rest[:expected] + rest[expected + 1:], [rest[expected]]

    if block_status & BSW_RT_TO_RT:
        name = "broadcast RT to RT" if broadcast else "RT to RT"
        commands += rest[:1]
        statuses += rest[1:2]             # the transmitting RT's
        data = rest[2:]
        expected = data_words_of(commands[-1])
        # The receiving RT answers after the data; a broadcast has no receiver that answers.
        if data and not broadcast and (not timed_out or (not count_wrong
                                                          and len(data) == expected + 1)):
            statuses.append(data.pop())
    elif is_mode_code(first):
        with_data = code >= 16
        name = "%smode code %s data%s" % ("broadcast " if broadcast else "",
                                          "with" if with_data else "without",
                                          (", transmit" if transmit else ", receive")
                                          if with_data and not broadcast else "")
        if transmit and not broadcast:
            statuses, data = rest[:1], rest[1:]
        else:
            data, statuses = receive(1 if with_data else 0)
    elif transmit:
        name = "RT to BC"
        statuses, data = rest[:1], rest[1:]
    else:
        name = "broadcast BC to RT" if broadcast else "BC to RT"
        data, statuses = receive(data_words_of(first))
    return {"format": name, "commands": commands, "statuses": statuses, "data": data}


def decode_1553(body, packet_rtc, where):
    if len(body) < 4:
        raise FormatFault("1553 packet without its channel-specific word" + where)
    if len(body) > MAX_1553_BODY:
        raise FormatFault("1553 packet body of %d bytes, more than 512 KiB%s" % (len(body), where))
    csdw = struct.unpack_from("<I", body)[0]
    count = csdw & 0xFFFFFF
    time_tag = csdw >> 30
    position = 4
    messages = []
    previous = None
    for index in range(count):
        if position + INTRA_PACKET_HEADER > len(body):
            raise FormatFault("1553 packet ends before message %d of %d%s"
                              % (index + 1, count, where))
        stamp, block_status, gaps, length = struct.unpack_from("<QHHH", body, position)
        if stamp >> 48:
            raise FormatFault("message %d time stamp has its top 16 bits set%s" % (index + 1, where))
        if length % 2 or position + INTRA_PACKET_HEADER + length > len(body):
            raise FormatFault("message %d length %d does not fit%s" % (index + 1, length, where))
        if block_status & ~BSW_KNOWN & 0xFFFF:
            raise FormatFault("message %d block status 0x%04X sets reserved bits%s"
                              % (index + 1, block_status, where))
        words = list(struct.unpack_from("<%dH" % (length // 2), body,
                                        position + INTRA_PACKET_HEADER))
        position += INTRA_PACKET_HEADER + length
        if index == 0 and stamp != packet_rtc:
            raise FormatFault("packet RTC %d is not its first message's %d%s"
                              % (packet_rtc, stamp, where))
        if previous is not None and stamp < previous:
            raise FormatFault("message %d is older than the one before it%s" % (index + 1, where))
        if stamp - packet_rtc >= MAX_PACKET_SPAN:
            raise FormatFault("packet spans 100 ms or more%s" % where)
        previous = stamp
        message = {
            "rtc": stamp,
            "bus": "B" if block_status & BSW_BUS_B else "A",
            "blockStatus": block_status,
            "errors": [name for bit, name in BSW_ERRORS if block_status & bit],
            "gap1": (gaps & 0xFF) / 10,
            "gap2": (gaps >> 8) / 10,
        }
        message.update(split_words(block_status, words))
        messages.append(message)
    if position != len(body) and len(body) - position >= INTRA_PACKET_HEADER:
        raise FormatFault("1553 packet holds more than its %d messages%s" % (count, where))
    return time_tag, messages


def decode(data):
    setup = None
    times = []
    messages = []
    sequences = {}
    last_time_rtc = None
    last_rtc = None
    offset = 0
    packet_number = 0
    while offset < len(data):
        where = " (packet at offset %d)" % offset
        if len(data) - offset < HEADER_BYTES:
            raise FormatFault("file ends inside a packet header" + where)
        (sync, channel_id, packet_length, data_length, version, sequence, flags, data_type,
         rtc_low, rtc_high, checksum) = struct.unpack_from("<HHIIBBBBIHH", data, offset)
        if sync != SYNC:
            raise FormatFault("no sync pattern" + where)
        words = struct.unpack_from("<11H", data, offset)
        if sum(words) & 0xFFFF != checksum:
            raise FormatFault("header checksum is wrong" + where)
        if packet_length % 4 or packet_length < HEADER_BYTES:
            raise FormatFault("packet length %d is not a multiple of 4" % packet_length + where)
        if offset + packet_length > len(data):
            raise FormatFault("file ends inside the packet" + where)
        body_start = offset + HEADER_BYTES
        if flags & 0x80:
            body_start += SECONDARY_HEADER_BYTES
        if flags & 0x03:
            raise FormatFault("this reader takes no data checksums" + where)
        if body_start + data_length > offset + packet_length \
                or offset + packet_length - body_start - data_length > 3:
            raise FormatFault("data length %d does not fit packet length %d%s"
                              % (data_length, packet_length, where))
        expected = sequences.get(channel_id, sequence)
        if sequence != expected:
            raise FormatFault("sequence number %d of channel ID %d, expected %d%s"
                              % (sequence, channel_id, expected, where))
        sequences[channel_id] = (sequence + 1) % 256
        body = data[body_start:body_start + data_length]
        rtc = rtc_low | rtc_high << 32

        if packet_number == 0:
            if data_type != TYPE_TMATS or channel_id != 0:
                raise FormatFault("the first packet is not the TMATS setup record")
            setup = decode_tmats(body)
            setup["version"] = version
        elif packet_number == 1 and data_type != TYPE_TIME:
            raise FormatFault("the second packet is not a time packet" + where)
        elif data_type == TYPE_TIME:
            time = decode_time(body)
            time["rtc"] = rtc
            time["channelId"] = channel_id
            times.append(time)
            last_time_rtc = rtc
        elif data_type == TYPE_1553:
            if flags & 0x40:
                raise FormatFault("1553 time stamps not from the RTC" + where)
            known = {c["id"]: c for c in setup["channels"]}
            if known.get(channel_id, {}).get("type") != "1553IN":
                raise FormatFault("1553 packet on channel ID %d, which TMATS does not describe"
                                  " as 1553IN%s" % (channel_id, where))
            time_tag, decoded = decode_1553(body, rtc, where)
            for message in decoded:
                message["channelId"] = channel_id
                message["timeTag"] = time_tag
            messages.extend(decoded)
        if data_type != TYPE_TMATS:
            last_rtc = rtc if last_rtc is None else max(last_rtc, rtc)
            # A time packet at least once a second: the next one is due 1 s after the last.
            if last_time_rtc is not None and last_rtc - last_time_rtc > RTC_HZ + MAX_PACKET_SPAN:
                raise FormatFault("more than a second of data without a time packet" + where)
        offset += packet_length
        packet_number += 1
    if setup is None:
        raise FormatFault("the file is empty")
    return {"setup": setup, "times": times, "messages": messages}


def main(argv):
    if len(argv) != 2:
        print("usage: ch10decode.py FILE.ch10", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as file:
            data = file.read()
        recording = decode(data)
    except (OSError, FormatFault, UnicodeDecodeError, ValueError) as fault:
        print("ch10decode: %s: %s" % (argv[1], fault), file=sys.stderr)
        return 1
    json.dump(recording, sys.stdout, indent=1)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
