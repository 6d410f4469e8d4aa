// placeholder: not yet built
