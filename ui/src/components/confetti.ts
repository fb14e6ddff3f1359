export const CONFETTI_COUNT = 60;
export const CONFETTI_COLORS = ["#f59e0b", "#22c55e", "#3b82f6", "#ef4444", "#a855f7", "#ec4899"] as const;
export const CONFETTI_GRAVITY = 0.25;

export interface ConfettiParticle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  color: string;
  size: number;
  rotation: number;
  rotationSpeed: number;
  shape: "rect" | "circle";
}

/** One particle; every field draws a fresh random number. */
export function createParticle(width: number, height: number, random: () => number = Math.random): ConfettiParticle {
  return {
    x: width / 2 + (random() - 0.5) * width * 0.3,
    y: height * 0.3,
    vx: (random() - 0.5) * 8,
    vy: -(random() * 10) - 4,
    color: CONFETTI_COLORS[Math.floor(random() * CONFETTI_COLORS.length)],
    size: random() * 6 + 3,
    rotation: random() * Math.PI * 2,
    rotationSpeed: (random() - 0.5) * 0.3,
    shape: random() > 0.5 ? "rect" : "circle",
  };
}

export function createParticles(width: number, height: number, random: () => number = Math.random): ConfettiParticle[] {
  return Array.from({ length: CONFETTI_COUNT }, () => createParticle(width, height, random));
}

/**
 * Moves the particles with a resized view, so that they keep their place
 * relative to its width and height; a side that had no length keeps its
 * positions.
 */
export function scaleParticles(particles: ConfettiParticle[], fromWidth: number, fromHeight: number, toWidth: number, toHeight: number): void {
  const sx = fromWidth > 0 ? toWidth / fromWidth : 1;
  const sy = fromHeight > 0 ? toHeight / fromHeight : 1;
  for (const p of particles) {
    p.x *= sx;
    p.y *= sy;
  }
}

/** Advances one particle by one frame, in place: gravity first, then position and turn. */
export function stepParticle(p: ConfettiParticle): void {
  p.vy += CONFETTI_GRAVITY;
  p.x += p.vx;
  p.y += p.vy;
  p.rotation += p.rotationSpeed;
}

/** Clears the canvas, advances every particle and draws it. */
export function drawFrame(ctx: CanvasRenderingContext2D, particles: ConfettiParticle[], width: number, height: number): void {
  ctx.clearRect(0, 0, width, height);
  for (const p of particles) {
    stepParticle(p);
    ctx.save();
    ctx.translate(p.x, p.y);
    ctx.rotate(p.rotation);
    ctx.fillStyle = p.color;
    if (p.shape === "rect") {
      ctx.fillRect(-p.size / 2, -p.size / 2, p.size, p.size * 0.6);
    } else {
      ctx.beginPath();
      ctx.arc(0, 0, p.size / 2, 0, Math.PI * 2);
      ctx.fill();
    }
    ctx.restore();
  }
}
