#!/usr/bin/env python3
"""interchange.py otio|fcpxml|mlt FILE RATE

Reads an OpenTimelineIO (.otio) or FCPXML (.fcpxml) file kvhost wrote, checks the parts of
the format a reader relies on, and prints what the timeline shows, one line a frame:

    frame RECORD CLIP SOURCE   (RECORD from the timeline's start time on; CLIP - is black)
    ref CLIP URL               (the footage each clip refers to; "missing" for none)
    sound CLIP SOURCE FRAMES URL  (OTIO, MLT: a clip of the audio track, its source range and
                                   file; SOURCE and FRAMES need not be whole in OTIO)
    soundgap FRAMES            (OTIO, MLT: silence on the audio track before its clip)
    connected-sound CLIP START AT FRAMES  (FCPXML: a sound-only clip below the spine: its start
                                   in the file, the scene frame it plays at, its length; frames
                                   as fractions)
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


def otio_frames(rational, rate, whole=True):
    check(rational["OTIO_SCHEMA"] == "RationalTime.1", "not a RationalTime.1: %r" % rational)
    check(abs(rational["rate"] - float(rate)) < 1e-9, "rate %r, not %r" % (rational["rate"], rate))
    value = rational["value"]
    check(isinstance(value, (int, float)), "not a number: %r" % value)
    if float(value).is_integer():
        return int(value)
    check(not whole, "not a whole frame: %r" % value)
    return value


def otio_range(r, rate, whole=True):
    check(r["OTIO_SCHEMA"] == "TimeRange.1", "not a TimeRange.1: %r" % r)
    return otio_frames(r["start_time"], rate, whole), otio_frames(r["duration"], rate, whole)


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
        items = audio["children"]
        check([i["OTIO_SCHEMA"] for i in items] in (["Clip.2"], ["Gap.1", "Clip.2"], ["Gap.1"]),
              "not one clip of sound, after silence where it starts late")
        for item in items:
            start, duration = otio_range(item["source_range"], rate, whole=False)
            check(duration > 0, "an empty item of sound")
            if item["OTIO_SCHEMA"] == "Gap.1":
                print("soundgap\t%s" % duration)
                continue
            ref = item["media_references"][item["active_media_reference_key"]]
            check(ref["OTIO_SCHEMA"] == "ExternalReference.1", "sound without a file")
            check(ref["target_url"].startswith("file:///"), "not a file URL")
            first, length = otio_range(ref["available_range"], rate)
            check(first <= start and start + duration <= first + length, "sound outside its file")
            print("sound\t%s\t%s\t%s\t%s" % (item["name"], start, duration, ref["target_url"]))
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
    audio_only = set()
    for a in root.findall("resources/asset"):
        reps = a.findall("media-rep")
        check(len(reps) == 1 and reps[0].get("kind") == "original-media", "asset without media")
        video = a.get("hasVideo") == "1"
        check(a.get("format") in formats if video else a.get("hasAudio") == "1",
              "an asset of no format, or of nothing")
        check(a.get("uid") is None, "a uid, which the editor assigns")
        src = reps[0].get("src")
        assets[a.get("id")] = (a.get("name"), "missing" if src.startswith("urn:") else src)
        sound = "%sx%s" % (a.get("audioChannels"), a.get("audioRate")) if a.get("hasAudio") == "1" else "-"
        if video:
            f = formats[a.get("format")]
            print("asset\t%s\t%sx%s\t%s\t%s" % (a.get("name"), f.get("width"), f.get("height"),
                                                f.get("frameDuration"), sound))
        else:
            print("asset\t%s\t-\t-\t%s" % (a.get("name"), sound))
        audio_only.add(a.get("id")) if not video else None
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
            if child.get("ref") in audio_only:
                # A sound-only clip below: the master then gives its picture only.
                check(child.tag == "asset-clip" and child.get("lane") == "-1", "sound %s" % child.tag)
                check(el.get("srcEnable") == "video", "the master's sound plays over the sound file")
                at = seconds(child.get("offset")) / frame - (parent_src - parent_rec)
                print("connected-sound\t%s\t%s\t%s\t%s" % (
                    assets[child.get("ref")][0], seconds(child.get("start")) / frame, at,
                    seconds(child.get("duration")) / frame))
                continue
            check(child.tag == "asset-clip" and child.get("lane") == "1", "connected %s" % child.tag)
            check(child.get("srcEnable") == "video", "an insert carries sound")
            lay(child, parent_src - parent_rec)
    check(sorted(shown) == list(range(int(length))), "the clips do not cover the sequence")
    for k in range(int(length)):
        name, src = shown[k]
        print("frame\t%d\t%s\t%d" % (int(start / frame) + k, name, src))
    for name, src in sorted(assets.values()):
        print("ref\t%s\t%s" % (name, src))


def read_mlt(path, rate):
    """The audio track of an MLT file: the tractor's track that hides the picture."""
    root = ET.parse(path).getroot()
    check(root.tag == "mlt", "not MLT")
    profile = root.find("profile")
    check(Fraction(int(profile.get("frame_rate_num")), int(profile.get("frame_rate_den"))) == rate,
          "profile rate")
    producers = {}
    for p in root.findall("producer"):
        props = {q.get("name"): q.text for q in p.findall("property")}
        producers[p.get("id")] = (p, props)
    playlists = {p.get("id"): p for p in root.findall("playlist")}
    tracks = root.findall("tractor/multitrack/track")
    audio = [t for t in tracks if t.get("hide") == "video"]
    check(len(audio) == 1, "not one audio track")
    for el in playlists[audio[0].get("producer")]:
        if el.tag == "blank":
            print("soundgap\t%d" % int(el.get("length")))
            continue
        check(el.tag == "entry", "audio track holds %s" % el.tag)
        producer, props = producers[el.get("producer")]
        check(props.get("video_index") == "-1", "the sound's producer gives pictures")
        first, last = int(el.get("in")), int(el.get("out"))
        check(0 <= first <= last <= int(producer.get("out")), "sound outside its producer")
        print("sound\t%s\t%d\t%d\t%s" % (props.get("kdenlive:clipname"), first, last - first + 1,
                                           props.get("resource")))


def main():
    kind, path, rate = sys.argv[1], sys.argv[2], Fraction(sys.argv[3])
    try:
        {"otio": read_otio, "fcpxml": read_fcpxml, "mlt": read_mlt}[kind](path, rate)
    except (KeyError, TypeError, ValueError, ET.ParseError) as e:
        fail("%s: %s: %r" % (path, type(e).__name__, e))


main()
