import { ApiError } from '../api/index.js'

// What a failed action shows: an API failure's message, any other failure as text.
export function errorText(failure) {
  return failure instanceof ApiError ? failure.message : String(failure)
}
