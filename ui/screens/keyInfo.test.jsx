import { StrictMode } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import { renderHook, waitFor } from '@testing-library/react'
import { useKeyInfo } from './App.jsx'
import { BASE, ME, deferred, installHost, json, requestsTo, router, uninstallHost } from '../test/testing.jsx'

afterEach(() => uninstallHost())

describe('useKeyInfo', () => {
  it('drops the account when the key goes and does not bring it back while a later key is checked', async () => {
    const second = deferred()
    const host = installHost({
      respond: router([['me', (req) => (req.headers['x-api-key'] === 'rv_first' ? json(ME) : second.promise)]]),
    })
    const { result, rerender } = renderHook(({ client }) => useKeyInfo(client), {
      initialProps: { client: { base: BASE, key: 'rv_first' } },
      wrapper: StrictMode,
    })
    await waitFor(() => expect(result.current[0]?.partner).toBe(ME.partner))

    rerender({ client: null })
    expect(result.current[0]).toBeNull()

    rerender({ client: { base: BASE, key: 'rv_second' } })
    await waitFor(() => expect(requestsTo(host, /^me$/).at(-1)?.headers['x-api-key']).toBe('rv_second'))
    expect(result.current[0]).toBeNull()

    second.resolve(json({ ...ME, partner: 'Новый владелец' }))
    await waitFor(() => expect(result.current[0]?.partner).toBe('Новый владелец'))
  })
})
