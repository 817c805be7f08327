import { createContext, useCallback, useEffect, useRef } from 'react'

// Delayed calls that live as long as the root: a screen that goes away leaves its pending calls
// running, and the root clears them only when it goes away itself. Without a root, a plain timer.
export const LaterContext = createContext((call, ms) => {
  setTimeout(call, ms)
})

export function useRootLater() {
  const timers = useRef(new Set())
  useEffect(() => {
    const pending = timers.current
    return () => {
      pending.forEach(clearTimeout)
      pending.clear()
    }
  }, [])
  return useCallback((call, ms) => {
    const id = setTimeout(() => {
      timers.current.delete(id)
      call()
    }, ms)
    timers.current.add(id)
  }, [])
}
