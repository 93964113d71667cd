// The tests look at the shell and drive it through org.gnome.Shell.Eval, which answers only in
// unsafe mode.
function init() {}

function enable() {
    global.context.unsafe_mode = true;
}

function disable() {
    global.context.unsafe_mode = false;
}
