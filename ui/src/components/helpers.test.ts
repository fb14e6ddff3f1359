import { describe, expect, it } from "vitest";
import { shownClockMs, urlLabel } from "./ActiveTaskCard";
import { estimateMinutesOf, estimateText, minuteDigits, twoDigits } from "./AddBar";
import { gifSearchUrl, gifUrlOf } from "./Celebration";
import { CONFETTI_COLORS, createParticle, createParticles, scaleParticles, stepParticle } from "./confetti";
import { reorderedIds, restrictToListBlock, restrictToVerticalAxis } from "./PendingList";
import { dayBarPercent } from "./WeeklySummary";
import type { Task } from "../stores/types";

/** A random source that hands out the given numbers in turn. */
const scripted = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

describe("confetti", () => {
  it.each([
    ["grown from the mini window's strip", [356, 10], [340, 380], [340 / 2, 380 * 0.3]],
    ["shrunk", [400, 400], [200, 100], [100, 30]],
    ["a side without length keeps its position", [356, 0], [356, 380], [178, 0]],
  ])("a resized view keeps the start point in place: %s", (_n, [fw, fh], [tw, th], [x, y]) => {
    const p = createParticle(fw, fh, () => 0.5);
    scaleParticles([p], fw, fh, tw, th);
    expect(p.x).toBeCloseTo(x);
    expect(p.y).toBeCloseTo(y);
  });

  it("starts a particle from eight fresh random numbers", () => {
    const p = createParticle(400, 200, scripted(0.75, 0.25, 0.1, 0.5, 0.25, 0.6, 0.9, 0.2));
    expect(p.x).toBeCloseTo(200 + 0.25 * 400 * 0.3); // 230
    expect(p.y).toBe(60);
    expect(p.vx).toBeCloseTo(-2);
    expect(p.vy).toBeCloseTo(-5);
    expect(p.color).toBe(CONFETTI_COLORS[3]);
    expect(p.size).toBeCloseTo(4.5);
    expect(p.rotation).toBeCloseTo(0.6 * 2 * Math.PI);
    expect(p.rotationSpeed).toBeCloseTo(0.12);
    expect(p.shape).toBe("circle");
  });

  it.each([
    [0.5, "circle"],
    [0.5000001, "rect"],
    [0, "circle"],
  ])("shape for r=%s is %s", (r, shape) => {
    const values = [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, r];
    expect(createParticle(100, 100, scripted(...values)).shape).toBe(shape);
  });

  it("makes 60 particles around the centre, rising from 30 % of the height", () => {
    const ps = createParticles(300, 500);
    expect(ps).toHaveLength(60);
    for (const p of ps) {
      expect(Math.abs(p.x - 150)).toBeLessThanOrEqual(300 * 0.15);
      expect(p.y).toBe(150);
      expect(p.vy).toBeLessThanOrEqual(-4);
      expect(p.vy).toBeGreaterThan(-14);
      expect(CONFETTI_COLORS).toContain(p.color);
    }
  });

  it("adds gravity before moving, then turns", () => {
    const p = { x: 10, y: 20, vx: 1, vy: -2, color: "#000", size: 4, rotation: 0, rotationSpeed: 0.1, shape: "circle" as const };
    stepParticle(p);
    expect(p).toMatchObject({ x: 11, y: 18.25, vy: -1.75 });
    expect(p.rotation).toBeCloseTo(0.1);
    for (let i = 0; i < 20; i++) stepParticle(p);
    expect(p.vy).toBeGreaterThan(0); // rose, now falls
  });
});

describe("GIF search", () => {
  it("asks with the keys in order and spaces as %20", () => {
    expect(gifSearchUrl("https://gifs.example/", "KEY_1-x", "happy dance", 7)).toBe(
      "https://gifs.example/v2/search?q=happy%20dance&key=KEY_1-x&limit=1&pos=7&media_filter=tinygif&contentfilter=medium",
    );
  });

  it.each([
    [{ results: [{ media_formats: { tinygif: { url: "https://m/x.gif" } } }] }, "https://m/x.gif"],
    [{ results: [] }, null],
    [{ results: [{ media_formats: {} }] }, null],
    [{ results: [{ media_formats: { tinygif: { url: 5 } } }] }, null],
    [{ results: [null] }, null],
    [{}, null],
    [null, null],
    ["text", null],
  ])("image address of %j is %s", (answer, url) => {
    expect(gifUrlOf(answer)).toBe(url);
  });
});

describe("estimate editor", () => {
  it.each([
    ["123", "12"],
    ["a1b", "1"],
    ["", ""],
    ["０9", "9"],
  ])("hours %j keep %j", (typed, kept) => expect(twoDigits(typed)).toBe(kept));

  it.each([
    ["75", "59"],
    ["60", "59"],
    ["59", "59"],
    ["7", "7"],
    ["099", "09"],
  ])("minutes %j become %j", (typed, kept) => expect(minuteDigits(typed)).toBe(kept));

  it.each([
    ["", "", "", 0],
    ["0", "00", "", 0],
    ["", "45", "45m", 45],
    ["2", "", "2h", 120],
    ["01", "05", "1h 5m", 65],
    ["99", "59", "99h 59m", 5999],
  ])("hours %j and minutes %j read %j, %i minutes", (h, m, text, minutes) => {
    expect(estimateText(h, m)).toBe(text);
    expect(estimateMinutesOf(h, m)).toBe(minutes);
  });
});

describe("card helpers", () => {
  it.each([
    ["https://www.example.com/a", "example.com"],
    ["https://docs.www.example.com", "docs.example.com"],
    ["http://localhost:8080/x", "localhost"],
    ["notes.txt", "notes.txt"],
    ["mailto:me@example.com", ""],
  ])("label of %s is %j", (url, label) => expect(urlLabel(url)).toBe(label));

  const now = 1_000_000_000;
  const t = (estimateMinutes: number, focusMinutes: number) =>
    ({ estimateMinutes, segments: [{ start: now - focusMinutes * 60_000, end: null }] }) as unknown as Task;
  it.each([
    ["countdown", 25, 10, 15 * 60_000],
    ["countup", 25, 10, 10 * 60_000],
    ["countdown", 0, 10, 10 * 60_000],
    ["countdown", 25, 26, 26 * 60_000],
    ["countdown", 25, 25, 0],
  ])("%s with estimate %i and %i minutes shows %i ms", (mode, est, focus, ms) => {
    expect(shownClockMs(t(est, focus), mode, now)).toBe(ms);
  });
});

describe("reordering", () => {
  it.each([
    [["a", "b", "c", "d"], "d", "a", ["d", "a", "b", "c"]],
    [["a", "b", "c", "d"], "a", "c", ["b", "c", "a", "d"]],
    [["a", "b"], "a", "a", null],
    [["a", "b"], "a", null, null],
    [["a", "b"], "a", "zz", null],
    [["a", "b"], "zz", "a", null],
  ])("%j: %s dropped on %s gives %j", (ids, active, over, next) => {
    expect(reorderedIds(ids, active, over)).toEqual(next);
  });

  const rect = (top: number, height: number) =>
    ({ top, height, bottom: top + height, left: 0, right: 100, width: 100 }) as DOMRect;
  const args = (y: number) =>
    ({
      transform: { x: 0, y, scaleX: 1, scaleY: 1 },
      containerNodeRect: rect(100, 200),
      draggingNodeRect: rect(150, 40),
    }) as unknown as Parameters<typeof restrictToListBlock>[0];
  it.each([
    [0, 0],
    [100, 100],
    [200, 110], // bottom edge 300: 150 + 40 + 110
    [-30, -30],
    [-80, -50], // top edge 100
  ])("a pull of %i px is held to %i px", (y, held) => {
    expect(restrictToListBlock(args(y)).y).toBe(held);
  });

  it("drops the horizontal offset", () => {
    const out = restrictToVerticalAxis({ transform: { x: 40, y: 7, scaleX: 1, scaleY: 1 } } as never);
    expect(out).toMatchObject({ x: 0, y: 7 });
  });
});

describe("weekly bars", () => {
  it.each([
    [0, 0, 0],
    [10, 70, 100],
    [5, 80, 43.75],
    [50, 60, 100],
    [0.5, 0, 100], // a week under one minute still divides by 1
  ])("%f of %f minutes fills %f %%", (day, week, percent) => {
    expect(dayBarPercent(day, week)).toBeCloseTo(percent);
  });
});
