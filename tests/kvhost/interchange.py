#!/usr/bin/env python3
"""interchange.py otio|fcpxml FILE RATE

Reads an OpenTimelineIO (.otio) or FCPXML (.fcpxml) file kvhost wrote, checks the parts of
the format a reader relies on, and prints what the timeline shows, one line a frame:

    frame RECORD CLIP SOURCE   (RECORD from the timeline's start time on; CLIP - is black)
    ref CLIP URL               (the footage each clip refers to; "missing" for none)
    sound CLIP SOURCE FRAMES URL  (OTIO: the clip of the audio track, its source range and file)
    asset CLIP WxH RATE SOUND  (FCPXML: each asset's format, frame duration and sound)
    items N                    (OTIO: clips and gaps on the track)

fields separated by tabs; RATE is the frame rate as a fraction (25, 30000/1001).
Exits 1 with the problem on stderr when the file is not what the format asks for."""
import json
import re
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def otio_frames(rational, rate):
    check(rational["OTIO_SCHEMA"] == "RationalTime.1", "not a RationalTime.1: %r" % rational)
    check(abs(rational["rate"] - float(rate)) < 1e-9, "rate %r, not %r" % (rational["rate"], rate))
    value = rational["value"]
    check(float(value).is_integer(), "not a whole frame: %r" % value)
    return int(value)


def otio_range(r, rate):
    check(r["OTIO_SCHEMA"] == "TimeRange.1", "not a TimeRange.1: %r" % r)
    return otio_frames(r["start_time"], rate), otio_frames(r["duration"], rate)


def read_otio(path, rate):
    with open(path, encoding="utf-8") as f:
        timeline = json.load(f)
    check(timeline["OTIO_SCHEMA"] == "Timeline.1", "top is not a Timeline.1")
    record = otio_frames(timeline["global_start_time"], rate)
    stack = timeline["tracks"]
    check(stack["OTIO_SCHEMA"] == "Stack.1", "tracks is not a Stack.1")
    check(len(stack["children"]) in (1, 2), "not one video track and at most one audio track")
    track = stack["children"][0]
    check(track["OTIO_SCHEMA"] == "Track.1" and track["kind"] == "Video", "not a video Track.1")
    for audio in stack["children"][1:]:
        check(audio["OTIO_SCHEMA"] == "Track.1" and audio["kind"] == "Audio", "not an audio track")
        check(len(audio["children"]) == 1, "not one clip of sound")
        clip = audio["children"][0]
        check(clip["OTIO_SCHEMA"] == "Clip.2", "sound that is not a clip")
        start, duration = otio_range(clip["source_range"], rate)
        ref = clip["media_references"][clip["active_media_reference_key"]]
        check(ref["OTIO_SCHEMA"] == "ExternalReference.1", "sound without a file")
        print("sound\t%s\t%d\t%d\t%s" % (clip["name"], start, duration, ref["target_url"]))
    refs = {}
    for item in track["children"]:
        start, duration = otio_range(item["source_range"], rate)
        check(duration > 0, "an empty item")
        if item["OTIO_SCHEMA"] == "Gap.1":
            for k in range(duration):
                print("frame\t%d\t-\t0" % (record + k))
        else:
            check(item["OTIO_SCHEMA"] == "Clip.2", "unknown item %s" % item["OTIO_SCHEMA"])
            key = item["active_media_reference_key"]
            ref = item["media_references"][key]
            if ref["OTIO_SCHEMA"] == "ExternalReference.1":
                check(ref["target_url"].startswith("file:///"), "not a file URL")
                refs[item["name"]] = ref["target_url"]
            else:
                check(ref["OTIO_SCHEMA"] == "MissingReference.1", "unknown %s" % ref["OTIO_SCHEMA"])
                refs[item["name"]] = "missing"
            first, length = otio_range(ref["available_range"], rate)
            check(first <= start and start + duration <= first + length, "outside its media")
            for k in range(duration):
                print("frame\t%d\t%s\t%d" % (record + k, item["name"], start + k))
        record += duration
    for name, url in sorted(refs.items()):
        print("ref\t%s\t%s" % (name, url))
    print("items\t%d" % len(track["children"]))


TIME = re.compile(r"^(0|\d+(/\d+)?)s$")


def seconds(text):
    check(TIME.match(text or ""), "not a rational time: %r" % text)
    return Fraction(text[:-1])


def read_fcpxml(path, rate):
    root = ET.parse(path).getroot()
    check(root.tag == "fcpxml" and root.get("version") == "1.10", "not FCPXML 1.10")
    formats = {f.get("id"): f for f in root.findall("resources/format")}
    check(len(formats) == len(root.findall("resources/format")), "two formats with one id")
    assets = {}
    for a in root.findall("resources/asset"):
        reps = a.findall("media-rep")
        check(len(reps) == 1 and reps[0].get("kind") == "original-media", "asset without media")
        check(a.get("format") in formats, "an asset of no format")
        check(a.get("uid") is None, "a uid, which the editor assigns")
        src = reps[0].get("src")
        assets[a.get("id")] = (a.get("name"), "missing" if src.startswith("urn:") else src)
        f = formats[a.get("format")]
        sound = "%sx%s" % (a.get("audioChannels"), a.get("audioRate")) if a.get("hasAudio") == "1" else "-"
        print("asset\t%s\t%sx%s\t%s\t%s" % (a.get("name"), f.get("width"), f.get("height"),
                                            f.get("frameDuration"), sound))
    sequences = root.findall("event/project/sequence")
    check(len(sequences) == 1, "not one sequence")
    seq = sequences[0]
    check(seq.get("format") in formats, "sequence format")
    frame = seconds(formats[seq.get("format")].get("frameDuration"))
    check(frame == 1 / rate, "frame duration %s" % frame)
    start = seconds(seq.get("tcStart"))
    length = seconds(seq.get("duration")) / frame
    shown = {}  # record frame -> (clip, source frame)

    def lay(el, origin):
        """Lays a clip whose offset counts from `origin` (in frames of the sequence)."""
        name, _ = assets[el.get("ref")]
        rec = seconds(el.get("offset")) / frame - origin
        src = seconds(el.get("start")) / frame
        for k in range(int(seconds(el.get("duration")) / frame)):
            shown[int(rec) + k] = (name, int(src) + k)

    spine = seq.find("spine")
    for el in spine:
        check(el.tag == "asset-clip", "spine holds %s" % el.tag)
        lay(el, start / frame)
        # Connected clips sit in their parent's source time.
        parent_rec = (seconds(el.get("offset")) - start) / frame
        parent_src = seconds(el.get("start")) / frame
        for child in el:
            check(child.tag == "asset-clip" and child.get("lane") == "1", "connected %s" % child.tag)
            check(child.get("srcEnable") == "video", "an insert carries sound")
            lay(child, parent_src - parent_rec)
    check(sorted(shown) == list(range(int(length))), "the clips do not cover the sequence")
    for k in range(int(length)):
        name, src = shown[k]
        print("frame\t%d\t%s\t%d" % (int(start / frame) + k, name, src))
    for name, src in sorted(assets.values()):
        print("ref\t%s\t%s" % (name, src))


def main():
    kind, path, rate = sys.argv[1], sys.argv[2], Fraction(sys.argv[3])
    try:
        (read_otio if kind == "otio" else read_fcpxml)(path, rate)
    except (KeyError, TypeError, ValueError, ET.ParseError) as e:
        fail("%s: %s: %r" % (path, type(e).__name__, e))


main()
