# step: the module registered and both classes activated through CoCreateInstance from the registry
qorlex info
