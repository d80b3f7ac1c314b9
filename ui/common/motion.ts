/** Whether the system asks for reduced motion (smooth scrolling then jumps instead). */
export function prefersReducedMotion(): boolean {
  return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}
