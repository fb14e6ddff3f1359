import { useEffect, useRef, useState } from "react";
import { CELEBRATION_PHRASES } from "../stores/constants";
import { useUIStore } from "../stores/ui";
import { announce } from "./LiveRegion";
import { createParticles, drawFrame, scaleParticles, type ConfettiParticle } from "./confetti";

export const CELEBRATION_MS = 5_000;
export const GIF_SEARCH_TERMS = ["celebration", "well done", "success", "happy dance", "good job"] as const;

const GIF_ENDPOINT: string = import.meta.env.VITE_GIF_SEARCH_ENDPOINT ?? "";
const GIF_API_KEY: string = import.meta.env.VITE_GIF_SEARCH_API_KEY ?? "";

/** The search request's address: the query keys in their fixed order, spaces as %20. */
export function gifSearchUrl(endpoint: string, key: string, term: string, pos: number): string {
  const q = new URLSearchParams();
  q.set("q", term);
  q.set("key", key);
  q.set("limit", "1");
  q.set("pos", String(pos));
  q.set("media_filter", "tinygif");
  q.set("contentfilter", "medium");
  // URLSearchParams writes a space as "+"; the service expects %20.
  return `${endpoint.replace(/\/+$/, "")}/v2/search?${q.toString().replace(/\+/g, "%20")}`;
}

/** The tinygif address in an answer, or null for any missing step. */
export function gifUrlOf(answer: unknown): string | null {
  const results = (answer as { results?: unknown } | null)?.results;
  if (!Array.isArray(results) || results.length === 0) return null;
  const url = (results[0] as { media_formats?: { tinygif?: { url?: unknown } } } | null)?.media_formats?.tinygif?.url;
  return typeof url === "string" ? url : null;
}

function pick<T>(items: readonly T[]): T {
  return items[Math.floor(Math.random() * items.length)];
}

export function Celebration() {
  const clearOverlay = useUIStore((s) => s.clearOverlay);
  const [phrase] = useState(() => pick(CELEBRATION_PHRASES));
  const [gif, setGif] = useState<string | null>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => announce(phrase), [phrase]);

  useEffect(() => {
    const timer = setTimeout(() => useUIStore.getState().clearOverlay(), CELEBRATION_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    // Without a key there is nothing to ask; the phrase and confetti show alone.
    if (!GIF_API_KEY || !GIF_ENDPOINT) return;
    let live = true;
    const term = pick(GIF_SEARCH_TERMS);
    const pos = Math.floor(Math.random() * 30);
    fetch(gifSearchUrl(GIF_ENDPOINT, GIF_API_KEY, term, pos))
      .then((r) => r.json())
      .then((answer) => {
        const url = gifUrlOf(answer);
        if (live && url) setGif(url);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const canvas = canvasRef.current;
    const box = canvas?.parentElement;
    if (!canvas || !box) return;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    // The view can mount before the window has its full size (Expand from
    // the mini bar renders the full layout while the window is still 64 px
    // high), so the drawing size follows the box whenever it changes, and
    // the particles start once the box has an area to fall through.
    let width = 0;
    let height = 0;
    let particles: ConfettiParticle[] | null = null;
    const fit = () => {
      const w = box.clientWidth;
      const h = box.clientHeight;
      if (w === width && h === height) return;
      if (particles) scaleParticles(particles, width, height, w, h);
      width = w;
      height = h;
      canvas.width = w;
      canvas.height = h;
      if (!particles && w > 0 && h > 0) particles = createParticles(w, h);
    };
    fit();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(fit) : null;
    observer?.observe(box);
    let frame = 0;
    const loop = () => {
      if (particles) drawFrame(ctx, particles, width, height);
      frame = requestAnimationFrame(loop);
    };
    frame = requestAnimationFrame(loop);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, []);

  return (
    <div
      data-testid="celebration"
      onClick={() => clearOverlay()}
      className="relative flex min-h-0 flex-1 cursor-pointer items-center justify-center overflow-hidden"
    >
      <canvas ref={canvasRef} className="absolute inset-0 h-full w-full" aria-hidden />
      <div className="relative flex flex-col items-center px-6">
        <p className="mb-3 animate-slide-up text-sm font-bold text-text-primary">{phrase}</p>
        {gif && <img src={gif} alt="celebration" className="w-48 animate-slide-up rounded-xl shadow-lg" />}
      </div>
    </div>
  );
}
