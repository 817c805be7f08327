export function keyCheckAllowed(key) {
  return key.trim() !== ''
}

export function emailLooksValid(email) {
  return /.+@.+\..+/su.test(email)
}

export function codeAllowed(code) {
  return code.trim().length >= 4
}

export function innValid(inn) {
  return /^(\d{10}|\d{12})$/.test(inn.trim())
}

export function canRegister({ org, email, inn, phone }) {
  return org.trim().length >= 3 && emailLooksValid(email) && innValid(inn) && phone.trim().length >= 6
}

export function digitsOnly(text) {
  return text.replace(/\D/g, '')
}
