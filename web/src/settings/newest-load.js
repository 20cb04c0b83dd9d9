// How a settings section loads what it lists: the kit's load state on the section, only the newest load's
// answer drawn (a reload may overtake a slow read), and a failure shown as the error box with its retry.
import { sectionLoad } from "../kit/settings-rows.js";

/**
 * @template T
 * @param {{ node: HTMLElement, kind: string, read: () => Promise<T>, draw: (value: T) => void,
 *           showFailure: (box: HTMLElement) => void }} options
 *   `node` the section, `kind` its load's name, `showFailure` puts the error box where the list stood
 * @returns {() => Promise<void>} a load; each makes every load begun before it stale
 */
export function newestLoad({ node, kind, read, draw, showFailure }) {
  let loads = 0;
  const load = async () => {
    const mine = ++loads;
    const state = sectionLoad(node, kind);
    /** @type {T} */
    let value;
    try {
      value = await read();
    } catch (failure) {
      if (mine !== loads) return;
      showFailure(state.failed(failure, () => void load()));
      return;
    }
    if (mine !== loads) return;
    state.ok();
    draw(value);
  };
  return load;
}
