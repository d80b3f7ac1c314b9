import { act, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { COVERED_ATTRIBUTE, useCoveredCards } from './useCoveredCards';
import { useModalFocus } from './useModalFocus';

type Box = { left: number; top: number; width: number; height: number };

function place(element: Element, box: Box): void {
  element.getBoundingClientRect = () =>
    ({ ...box, x: box.left, y: box.top, right: box.left + box.width, bottom: box.top + box.height, toJSON: () => box }) as DOMRect;
}

// A wall of three cards in a row, the viewer's frame over the middle of the window.
function wallWithCards(): HTMLElement[] {
  const wall = document.createElement('div');
  wall.className = 'gallery__wall';
  const cards = [0, 1, 2].map((i) => {
    const card = document.createElement('div');
    card.dataset.taskId = `t${i}`;
    card.tabIndex = 0;
    wall.append(card);
    return card;
  });
  document.body.append(wall);
  place(cards[0], { left: 10, top: 100, width: 200, height: 200 }); // outside the frame
  place(cards[1], { left: 300, top: 100, width: 200, height: 200 }); // wholly inside
  place(cards[2], { left: 790, top: 100, width: 200, height: 200 }); // under the frame's edge
  return cards;
}

function Viewer() {
  const frame = useRef<HTMLDivElement>(null);
  useModalFocus(frame);
  useCoveredCards(frame);
  return (
    <div
      tabIndex={-1}
      ref={(element) => {
        frame.current = element;
        if (element) place(element, { left: 200, top: 40, width: 600, height: 600 });
      }}
    />
  );
}

const covered = (cards: HTMLElement[]) => cards.map((card) => card.hasAttribute(COVERED_ATTRIBUTE));

describe('useCoveredCards', () => {
  afterEach(() => document.body.replaceChildren());

  it('hides only the cards wholly behind the frame, follows them as the wall changes, and shows them again before the focus returns', async () => {
    const cards = wallWithCards();
    cards[1].focus();
    const view = render(<Viewer />);
    expect(covered(cards)).toEqual([false, true, false]);
    expect(document.activeElement).not.toBe(cards[1]);

    // A reload moves the cards one place along: the marks move with them.
    place(cards[0], { left: 300, top: 100, width: 200, height: 200 });
    place(cards[1], { left: 790, top: 100, width: 200, height: 200 });
    await act(async () => {
      cards[0].style.transform = 'translateX(1px)';
      cards[1].style.transform = 'translateX(1px)';
      await Promise.resolve();
    });
    expect(covered(cards)).toEqual([true, false, false]);

    // The card the viewer was opened from gets the focus back, and shows when it does.
    let hiddenWhenFocused: boolean | null = null;
    cards[1].addEventListener('focus', () => (hiddenWhenFocused = cards.some((card) => card.hasAttribute(COVERED_ATTRIBUTE))));
    view.unmount();
    expect(document.activeElement).toBe(cards[1]);
    expect(hiddenWhenFocused).toBe(false);
    expect(covered(cards)).toEqual([false, false, false]);
  });
});
