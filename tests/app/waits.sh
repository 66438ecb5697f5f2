# The waits of the app suite's shell tables (sourced by them).

# Runs the command after the seconds given (checked every tenth of a second)
# until it succeeds; false when it never did.
within() {
    local tenths=$(($1 * 10))
    shift
    until "$@"; do
        [ $((tenths -= 1)) -ge 0 ] || return 1
        sleep 0.1
    done
}
