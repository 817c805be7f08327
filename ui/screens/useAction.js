import { useRef, useState } from 'react'

// The sequence of a screen's action: busy is set and `begin` empties the messages that the action
// owns; the action runs; a failure goes to `fail`; busy is cleared at the end, whatever happened.
// `busy` holds what the run is for (true unless the run names it), so that a run for an earlier
// thing ending late does not clear the busy state of a later one. `running()` answers at once,
// before the next render, whether a run is under way.
export function useAction({ begin, fail }) {
  const [busy, setBusy] = useState(false)
  const current = useRef(false)

  async function run(action, { label = true, onFailure = fail } = {}) {
    current.current = label
    setBusy(label)
    begin()
    try {
      await action()
    } catch (failure) {
      onFailure(failure)
    } finally {
      if (current.current === label) current.current = false
      setBusy((shown) => (shown === label ? false : shown))
    }
  }

  return { busy, run, running: () => current.current !== false }
}
